#pragma once

// Commands that a program driving the console launcher writes to its standard input, one a line:
// "pause" and "resume" hold and release the download. Read on a thread of their own, so that the
// tick never waits for input; the tick takes what arrived.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class ConsoleCommand : std::uint8_t { Unknown, Pause, Resume };

// The command a line names, blanks around it and letter case aside.
ConsoleCommand ParseConsoleCommand(std::string_view line);

class ConsoleCommandReader {
 public:
  // Starts reading standard input until it ends. The reading thread is left to the end of the
  // process: a read that waits for input cannot be called off.
  ConsoleCommandReader();

  // The lines read since the last call, in order.
  std::vector<std::string> Take();

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;  // shared with the reading thread, which may outlive this
};

}  // namespace shell
