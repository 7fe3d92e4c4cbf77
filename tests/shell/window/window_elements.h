#pragma once

// Tests find the window's controls as accessibility and automation tools do: by object name.

#include <QObject>
#include <QQuickWindow>
#include <QString>

namespace window_testing {

// The control named `name`, or nullptr.
inline QObject* Element(QQuickWindow& window, const char* name) {
  const QString key = QString::fromUtf8(name);
  if (window.objectName() == key) return &window;
  return window.findChild<QObject*>(key);
}

}  // namespace window_testing
