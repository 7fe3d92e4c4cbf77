#pragma once

// The launcher without a window: status lines on standard output, progress as one updating line
// on a terminal (periodic plain lines otherwise), message boxes as "caption: text".

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ui/main_view.h"

namespace shell {

struct ConsoleOptions {
  bool assumeYes = false;  // answer Yes/No questions with Yes
  bool terminal = false;   // standard output is a terminal: progress rewrites one line
  std::chrono::milliseconds plainProgressInterval{1000};
};

class ConsoleView : public GameLauncher::MainView {
 public:
  ConsoleView(std::FILE* out, ConsoleOptions options);

  void SetText(std::string_view element, std::string_view text) override;
  void SetContent(std::string_view element, std::string_view content) override;
  void SetEnabled(std::string_view element, bool enabled) override;
  void SetVisible(std::string_view element, bool visible) override;
  void SetProgress(std::string_view element, double percent) override;
  void AddComboItem(std::string_view element, std::string_view text) override;
  void ClearComboItems(std::string_view element) override;
  void ShowMessageBox(std::string_view caption, std::string_view text,
                      GameLauncher::MessageBoxButtons buttons,
                      MessageBoxCallback onResult) override;
  void Close() override;
  void Minimize() override {}
  void BringToFront() override {}
  void ExitProcess(int code) override;

  // Writes what changed since the last call; once per tick.
  void Flush();

  bool playEnabled() const { return playEnabled_; }
  std::optional<int> exitRequested() const { return exitCode_; }

 private:
  void EndProgressLine();

  std::FILE* out_;
  ConsoleOptions options_;
  std::string version_, shownVersion_;
  std::string status_, shownStatus_;
  std::vector<std::string> passedStatuses_;  // replaced within one tick, printed at the next Flush
  std::string statistic_;
  bool statisticVisible_ = false;
  bool progressUpdated_ = false;
  double progress_ = 0;
  bool progressLineOpen_ = false;
  std::chrono::steady_clock::time_point lastPlainProgress_{};
  bool playEnabled_ = false;
  std::optional<int> exitCode_;
};

}  // namespace shell
