#pragma once

// The main window as the view model sees it: writes go to the window's named elements
// (their QML objectName), message boxes are shown one at a time in the window's own style.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <deque>
#include <optional>
#include <string>

#include "ui/main_view.h"

namespace shell {

class QtMainView : public QObject, public GameLauncher::MainView {
  Q_OBJECT
 public:
  // `window` is the root of the loaded markup; it must declare showMessageBox() and the
  // messageBoxClosed(int) signal.
  explicit QtMainView(QQuickWindow& window);

  void SetText(std::string_view element, std::string_view text) override;
  void SetContent(std::string_view element, std::string_view content) override;
  void SetToolTip(std::string_view element, std::string_view text) override;
  void SetChecked(std::string_view element, bool checked) override;
  void SetEnabled(std::string_view element, bool enabled) override;
  void SetVisible(std::string_view element, bool visible) override;
  void SetProgress(std::string_view element, double percent) override;
  void AddComboItem(std::string_view element, std::string_view text) override;
  void ClearComboItems(std::string_view element) override;
  void ShowMessageBox(std::string_view caption, std::string_view text,
                      GameLauncher::MessageBoxButtons buttons,
                      MessageBoxCallback onResult) override;
  // Through `system`, which must outlive the view; none before this is called.
  void UseTaskbarOf(platform::System& system) { system_ = &system; }
  void ShowTaskbarProgress(const platform::TaskbarProgress& progress) override;
  void Close() override;
  // True once the view model closed the window itself (Close), as opposed to the system.
  bool closedByViewModel() const { return closedByViewModel_; }
  void Minimize() override;
  void BringToFront() override;
  void ExitProcess(int code) override;

  // The code ExitProcess asked for, if it was called.
  std::optional<int> exitCode() const { return exitCode_; }

  // The element named `name`, or nullptr.
  QObject* Element(std::string_view name);

 private slots:
  void OnMessageBoxClosed(int result);

 private:
  struct PendingBox {
    std::string caption;
    std::string text;
    GameLauncher::MessageBoxButtons buttons;
    MessageBoxCallback onResult;
  };

  void Write(std::string_view element, const char* property, const QVariant& value);
  void ShowNextBox();

  QQuickWindow& window_;
  platform::System* system_ = nullptr;
  bool taskbarShown_ = false;
  bool taskbarRefused_ = false;
  QHash<QString, QPointer<QObject>> elements_;
  std::deque<PendingBox> boxes_;  // the front one is on screen while boxShown_
  bool boxShown_ = false;
  std::optional<int> exitCode_;
  bool closedByViewModel_ = false;
};

}  // namespace shell
