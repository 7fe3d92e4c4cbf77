#pragma once

// The main window as the view model sees it: the screen state goes to the bridge the markup binds
// to, message boxes are shown one at a time in the window's own style.

#include <QObject>
#include <QQuickWindow>
#include <deque>
#include <optional>
#include <string>

#include "shell/window/screen_bridge.h"
#include "ui/main_view.h"

namespace shell {

class QtMainView : public QObject, public GameLauncher::MainView {
  Q_OBJECT
 public:
  // `window` is the root of the loaded markup, which binds to `screen`; both must outlive the
  // view.
  QtMainView(QQuickWindow& window, ScreenBridge& screen);

  void ShowScreen(const GameLauncher::ScreenState& state) override;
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

 private:
  struct PendingBox {
    std::string caption;
    std::string text;
    GameLauncher::MessageBoxButtons buttons;
    MessageBoxCallback onResult;
  };

  void ShowNextBox();
  void OnMessageBoxClosed(int result);

  QQuickWindow& window_;
  ScreenBridge& screen_;
  platform::System* system_ = nullptr;
  bool taskbarShown_ = false;
  bool taskbarRefused_ = false;
  std::deque<PendingBox> boxes_;  // the front one is on screen while boxShown_
  bool boxShown_ = false;
  std::optional<int> exitCode_;
  bool closedByViewModel_ = false;
};

}  // namespace shell
