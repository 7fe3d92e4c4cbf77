#include "shell/console_commands.h"

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/system.h"

namespace shell {
namespace {

// Longer lines are no command; what a line may hold is bounded, whatever a program writes.
constexpr std::size_t kLineLimit = 256;
// Lines beyond this wait in the pipe: nobody reads faster than the tick takes them.
constexpr std::size_t kPendingLimit = 64;

}  // namespace

ConsoleCommand ParseConsoleCommand(std::string_view line) {
  const std::string command = base::AsciiLowercase(base::TrimAsciiBlanks(line));
  if (command == "pause") return ConsoleCommand::Pause;
  if (command == "resume") return ConsoleCommand::Resume;
  return ConsoleCommand::Unknown;
}

struct ConsoleCommandReader::Lines {
  std::mutex mutex;
  std::vector<std::string> pending;
};

ConsoleCommandReader::ConsoleCommandReader() : lines_(std::make_shared<Lines>()) {
  std::thread([lines = lines_] {
    while (std::optional<std::string> line = platform::ReadStandardInputLine(kLineLimit)) {
      const std::lock_guard lock(lines->mutex);
      if (lines->pending.size() < kPendingLimit) lines->pending.push_back(std::move(*line));
    }
  }).detach();
}

std::vector<std::string> ConsoleCommandReader::Take() {
  const std::lock_guard lock(lines_->mutex);
  return std::exchange(lines_->pending, {});
}

}  // namespace shell
