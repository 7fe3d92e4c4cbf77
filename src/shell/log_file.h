#pragma once

// The window's log: "launcher.log" next to update.ini, where support finds why an update, a route
// measurement, a status check or a game start failed. The previous run's log is kept as
// "launcher.log.1"; a run writes at most a few hundred kilobytes, so a loop of failures cannot
// fill the disk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

namespace shell {

class LogFile {
 public:
  static constexpr std::uintmax_t kMaxBytes = 256 * 1024;

  // Moves an existing log aside as the previous one and starts a new one. A log that cannot be
  // opened leaves Write doing nothing: the launcher runs the same without it.
  explicit LogFile(std::filesystem::path path, std::uintmax_t maxBytes = kMaxBytes);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // One line with the time, level and area; from any thread. Once the limit is reached, one last
  // line says so and the rest of the run is not written.
  void Write(base::LogLevel level, std::string_view area, std::string_view message);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t maxBytes_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::uintmax_t written_ = 0;
  bool full_ = false;
};

}  // namespace shell
