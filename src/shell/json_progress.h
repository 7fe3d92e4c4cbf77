#pragma once

// Machine-readable progress of the console launcher (--progress json): one JSON object per line
// on standard output, each flushed at once, for front ends and scripts that drive the launcher.
// Every line has "type" ("state", "message", "progress" or "result") and "elapsedMs", the
// milliseconds since the writer was made. Texts may come from a server: control characters are
// escaped, bytes that are not UTF-8 become U+FFFD, and everything beyond ASCII is written as
// \u escapes, so each line is plain ASCII whatever the console's code page.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "ui/main_view.h"
#include "ui/screen_state.h"

namespace shell {

// The stable name of a stage in the state and progress lines: "checking-version", "scanning",
// "downloading", "paused", "update-finished", "update-failed", "update-stopped",
// "verifying-dependencies", "computing-routes", "ready".
std::string_view StageKey(GameLauncher::ScreenStage stage);

struct ProgressNumbers {
  std::string_view state;  // the stage key, as in the state lines
  double percent = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::optional<double> bytesPerSecond;  // while downloading
  std::optional<double> secondsLeft;     // while downloading, once there is an estimate
};

class JsonProgressWriter {
 public:
  explicit JsonProgressWriter(std::FILE* out);

  // A new status line; `state` is a stable key for the stage, `text` what the window shows.
  void State(std::string_view state, std::string_view text);
  void Message(std::string_view caption, std::string_view text,
               GameLauncher::MessageBoxButtons buttons, GameLauncher::MessageBoxResult answer);
  void Progress(const ProgressNumbers& numbers);
  void Result(std::string_view outcome, int exitCode);

  // A line could not be written: the program reading them has gone (closed its end of the pipe).
  // Nothing more is written.
  bool outputClosed() const { return outputClosed_; }

 private:
  class Line;
  void Write(const std::string& line);

  std::FILE* out_;
  bool outputClosed_ = false;
  std::chrono::steady_clock::time_point start_;
};

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace shell
