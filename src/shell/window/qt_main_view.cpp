#include "shell/window/qt_main_view.h"

#include <QCoreApplication>
#include <QVariant>
#include <cstdio>

#include "base/log.h"
#include "platform/display.h"
#include "ui/text_table.h"

namespace shell {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The values the markup's messageBoxClosed signal reports.
GameLauncher::MessageBoxResult ResultFromMarkup(int result) {
  switch (result) {
    case 1:
      return GameLauncher::MessageBoxResult::Ok;
    case 2:
      return GameLauncher::MessageBoxResult::Yes;
    case 3:
      return GameLauncher::MessageBoxResult::No;
    default:
      return GameLauncher::MessageBoxResult::None;
  }
}

}  // namespace

QtMainView::QtMainView(QQuickWindow& window) : window_(window) {
  connect(&window_, SIGNAL(messageBoxClosed(int)), this, SLOT(OnMessageBoxClosed(int)));
}

QObject* QtMainView::Element(std::string_view name) {
  const QString key = ToQString(name);
  auto found = elements_.constFind(key);
  if (found != elements_.constEnd() && !found->isNull()) return found->data();
  QObject* element = window_.findChild<QObject*>(key);
  if (element == nullptr && window_.objectName() == key) element = &window_;
  if (element != nullptr) elements_.insert(key, element);
  return element;
}

void QtMainView::Write(std::string_view element, const char* property, const QVariant& value) {
  QObject* target = Element(element);
  if (target == nullptr) {
    // The markup and the view model disagree on a name: a build fault, worth a line in the log.
    std::fprintf(stderr, "launcher: the window has no element \"%.*s\"\n",
                 static_cast<int>(element.size()), element.data());
    return;
  }
  // Qt's setters ignore unchanged values, so an idle pipeline causes no repaint. Reading back
  // would be wrong for enabled and visible: those report what a parent imposes.
  target->setProperty(property, value);
}

void QtMainView::SetText(std::string_view element, std::string_view text) {
  Write(element, "text", ToQString(text));
}

void QtMainView::SetContent(std::string_view element, std::string_view content) {
  Write(element, "text", ToQString(content));
}

void QtMainView::SetToolTip(std::string_view element, std::string_view text) {
  Write(element, "toolTip", ToQString(text));
}

void QtMainView::SetChecked(std::string_view element, bool checked) {
  Write(element, "checked", checked);
}

void QtMainView::SetEnabled(std::string_view element, bool enabled) {
  Write(element, "enabled", enabled);
}

void QtMainView::SetVisible(std::string_view element, bool visible) {
  Write(element, "visible", visible);
}

void QtMainView::SetProgress(std::string_view element, double percent) {
  Write(element, "value", percent);
}

void QtMainView::AddComboItem(std::string_view element, std::string_view text) {
  if (QObject* combo = Element(element)) {
    QMetaObject::invokeMethod(combo, "addItem", Q_ARG(QVariant, ToQString(text)));
  }
}

void QtMainView::ClearComboItems(std::string_view element) {
  if (QObject* combo = Element(element)) QMetaObject::invokeMethod(combo, "clearItems");
}

void QtMainView::ShowMessageBox(std::string_view caption, std::string_view text,
                                GameLauncher::MessageBoxButtons buttons,
                                MessageBoxCallback onResult) {
  boxes_.push_back({std::string(caption), std::string(text), buttons, std::move(onResult)});
  ShowNextBox();
}

void QtMainView::ShowNextBox() {
  if (boxes_.empty() || boxShown_) return;
  boxShown_ = true;
  const PendingBox& box = boxes_.front();
  // The dialog's buttons speak the player's language like the system's own boxes would.
  using GameLauncher::GetText;
  using GameLauncher::TextId;
  QMetaObject::invokeMethod(&window_, "showMessageBox", Q_ARG(QVariant, ToQString(box.caption)),
                            Q_ARG(QVariant, ToQString(box.text)),
                            Q_ARG(QVariant, box.buttons == GameLauncher::MessageBoxButtons::YesNo),
                            Q_ARG(QVariant, QString::fromUtf8(GetText(TextId::OkButton))),
                            Q_ARG(QVariant, QString::fromUtf8(GetText(TextId::YesButton))),
                            Q_ARG(QVariant, QString::fromUtf8(GetText(TextId::NoButton))));
}

void QtMainView::OnMessageBoxClosed(int result) {
  if (!boxShown_ || boxes_.empty()) return;
  boxShown_ = false;
  MessageBoxCallback onResult = std::move(boxes_.front().onResult);
  boxes_.pop_front();
  if (onResult) onResult(ResultFromMarkup(result));
  // The callback may have ended the launcher; otherwise the next box follows.
  if (!exitCode_) ShowNextBox();
}

void QtMainView::ShowTaskbarProgress(const platform::TaskbarProgress& progress) {
  if (system_ == nullptr) return;
  // The next change tries again; the log says once how the first call went, and once that one
  // was refused.
  const bool shown =
      system_->ShowTaskbarProgress(static_cast<std::uintptr_t>(window_.winId()), progress);
  if (shown && !taskbarShown_) {
    taskbarShown_ = true;
    base::Log(base::LogLevel::Info, "window", "the taskbar button shows the download");
  } else if (!shown && !taskbarRefused_) {
    taskbarRefused_ = true;
    base::Log(base::LogLevel::Warning, "window",
              "the taskbar button refused to show the download's progress");
  }
}

void QtMainView::Close() {
  closedByViewModel_ = true;
  window_.close();
}

void QtMainView::Minimize() { window_.showMinimized(); }

void QtMainView::BringToFront() {
  window_.raise();
  window_.requestActivate();
  // Windows grants the foreground only to the program the player used last; the launcher was
  // just started by the player, but its window may open behind the one that started it.
  platform::BringActiveWindowToFront();
}

void QtMainView::ExitProcess(int code) {
  exitCode_ = code;
  // The event loop unwinds first, so the caller's stack is never cut off mid-command.
  QCoreApplication::exit(code);
}

}  // namespace shell
