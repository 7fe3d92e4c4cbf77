#pragma once

// What the view model needs from the main window, so that it never depends on a UI toolkit: the
// screen state to draw, the message boxes that need an answer, and the window's own actions. The
// Qt window binds its controls to the state; the console front end prints it. Every call is made
// on the UI thread.

#include <functional>
#include <string_view>

#include "platform/system.h"
#include "ui/screen_state.h"

namespace GameLauncher {

enum class MessageBoxButtons { Ok, YesNo };

enum class MessageBoxResult { None, Ok, Yes, No };

class MainView {
 public:
  // Called with the button the player chose; an empty function means nothing is to happen.
  using MessageBoxCallback = std::function<void(MessageBoxResult)>;

  virtual ~MainView() = default;

  // What the window is to show now; called on every change of the screen state.
  virtual void ShowScreen(const ScreenState& state) = 0;

  // Returns at once; the front end may call `onResult` later, from its own event loop, on the
  // UI thread. A callback that outlives the view model that asked does nothing.
  virtual void ShowMessageBox(std::string_view caption, std::string_view text,
                              MessageBoxButtons buttons, MessageBoxCallback onResult) = 0;

  // What the window's button on the taskbar shows of the download, where the system has one.
  virtual void ShowTaskbarProgress(const platform::TaskbarProgress& progress) = 0;

  virtual void Close() = 0;
  virtual void Minimize() = 0;
  virtual void BringToFront() = 0;

  // Ends the launcher process with `code`. The front end may do so at once or once its event
  // loop has unwound; the view model does nothing more after asking.
  virtual void ExitProcess(int code) = 0;
};

}  // namespace GameLauncher
