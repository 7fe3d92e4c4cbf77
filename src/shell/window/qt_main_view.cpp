#include "shell/window/qt_main_view.h"

#include <QCoreApplication>

#include "base/log.h"
#include "platform/display.h"
#include "ui/text_table.h"

namespace shell {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The values the markup's closeMessageBox reports.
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

QtMainView::QtMainView(QQuickWindow& window, ScreenBridge& screen)
    : window_(window), screen_(screen) {
  connect(&screen_, &ScreenBridge::messageBoxClosed, this, &QtMainView::OnMessageBoxClosed);
}

void QtMainView::ShowScreen(const GameLauncher::ScreenState& state) { screen_.Show(state); }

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
  screen_.OpenMessageBox(ToQString(box.caption), ToQString(box.text),
                         box.buttons == GameLauncher::MessageBoxButtons::YesNo,
                         QString::fromUtf8(GetText(TextId::OkButton)),
                         QString::fromUtf8(GetText(TextId::YesButton)),
                         QString::fromUtf8(GetText(TextId::NoButton)));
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
