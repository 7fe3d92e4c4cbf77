#pragma once

// The launcher without a window: status lines on standard output, progress as one updating line
// on a terminal (periodic plain lines otherwise), message boxes as "caption: text"; or, for
// programs that drive the launcher, the same as JSON lines (json_progress.h).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_progress.h"
#include "ui/main_view.h"

namespace shell {

struct ConsoleOptions {
  bool assumeYes = false;  // answer Yes/No questions with Yes
  bool terminal = false;   // standard output is a terminal: progress rewrites one line
  std::chrono::milliseconds plainProgressInterval{1000};
  // JSON lines instead of the human ones; not owned, outlives the view.
  JsonProgressWriter* json = nullptr;
  std::chrono::milliseconds jsonProgressInterval{250};  // at most 4 progress lines a second
};

// `text` as a terminal may show it, for texts that may come from a server: without the control
// characters a terminal acts on (escape sequences, carriage returns that overwrite a line, C1
// controls such as the 8-bit CSI, in any encoding), and with every byte that is not UTF-8
// replaced by U+FFFD. Line feeds and tabs stay.
std::string TerminalText(std::string_view text);

class ConsoleView : public GameLauncher::MainView {
 public:
  ConsoleView(std::FILE* out, ConsoleOptions options);

  void ShowScreen(const GameLauncher::ScreenState& state) override;
  void ShowMessageBox(std::string_view caption, std::string_view text,
                      GameLauncher::MessageBoxButtons buttons,
                      MessageBoxCallback onResult) override;
  void ShowTaskbarProgress(const platform::TaskbarProgress&) override {}
  void Close() override;
  void Minimize() override {}
  void BringToFront() override {}
  void ExitProcess(int code) override;

  // Writes what changed since the last call; once per tick.
  void Flush();

  bool playEnabled() const { return playEnabled_; }
  std::optional<int> exitRequested() const { return exitCode_; }

 private:
  struct StatusLine {
    std::string text;
    std::string_view stage;
  };

  void EndProgressLine();
  void FlushJson();
  bool StatusShown() const;

  std::FILE* out_;
  ConsoleOptions options_;
  std::string version_, shownVersion_;
  std::string status_, shownStatus_;
  std::string_view statusStage_, shownStage_;
  std::string_view stateLineStage_;         // of the last JSON state line
  std::vector<StatusLine> passedStatuses_;  // replaced within one tick, printed at the next Flush
  std::string statistic_;
  bool progressUpdated_ = false;  // the pipeline set the bar since the last Flush
  std::uint64_t progressUpdates_ = 0;
  double progress_ = 0;
  std::optional<GameLauncher::TransferNumbers> transfer_;
  bool progressLineOpen_ = false;
  std::chrono::steady_clock::time_point lastPlainProgress_{};
  std::chrono::steady_clock::time_point lastJsonProgress_{};
  bool playEnabled_ = false;
  std::optional<int> exitCode_;
};

}  // namespace shell
