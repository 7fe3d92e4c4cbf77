#pragma once

// What the view model needs from the main window, so that it never depends on a UI toolkit.
// The Qt window implements it over the window's named elements; the console front end prints.
// Elements are addressed by the window's element names ("PlayButton", "VersionTextBlock", ...).
// Every call is made on the UI thread.

#include <functional>
#include <string_view>

#include "platform/system.h"

namespace GameLauncher {

enum class MessageBoxButtons { Ok, YesNo };

enum class MessageBoxResult { None, Ok, Yes, No };

class MainView {
 public:
  // Called with the button the player chose; an empty function means nothing is to happen.
  using MessageBoxCallback = std::function<void(MessageBoxResult)>;

  virtual ~MainView() = default;

  // The text of a text block (UTF-8).
  virtual void SetText(std::string_view element, std::string_view text) = 0;
  // The content of a content control such as a check box (UTF-8).
  virtual void SetContent(std::string_view element, std::string_view content) = 0;
  // The hint shown while the pointer rests on a control (UTF-8); "" for none.
  virtual void SetToolTip(std::string_view element, std::string_view text) = 0;
  virtual void SetEnabled(std::string_view element, bool enabled) = 0;
  // The state of a two-state control, such as the pause control while the download is paused.
  virtual void SetChecked(std::string_view element, bool checked) = 0;
  // Shown, or collapsed (taking no room).
  virtual void SetVisible(std::string_view element, bool visible) = 0;
  // The value of a range control, 0 to 100.
  virtual void SetProgress(std::string_view element, double percent) = 0;
  // Appends an item to a combo box.
  virtual void AddComboItem(std::string_view element, std::string_view text) = 0;
  // Removes every item of a combo box.
  virtual void ClearComboItems(std::string_view element) = 0;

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
