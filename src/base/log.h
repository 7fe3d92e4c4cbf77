#pragma once

// Where the launcher's reasons go. A failure that the player or support would need to know about
// is logged with what failed and where (file, address, HTTP status, system error); the shell
// decides where the lines end up: standard error in the console, a log file and Qt's logging in
// the window. Without a sink the lines go nowhere. Log may be called from any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace base {

enum class LogLevel : std::uint8_t { Info, Warning, Error };

// `area` names the part that logs: "update", "routes", "status", "launch".
using LogSink =
    std::function<void(LogLevel level, std::string_view area, std::string_view message)>;

namespace detail {
struct LogState {
  std::mutex mutex;
  LogSink sink;
};
inline LogState& TheLog() {
  static LogState state;
  return state;
}
}  // namespace detail

// Replaces the sink; an empty one drops every line. The sink runs under a lock, so lines from
// several threads never interleave; it must not log itself.
inline void SetLogSink(LogSink sink) {
  detail::LogState& log = detail::TheLog();
  const std::lock_guard lock(log.mutex);
  log.sink = std::move(sink);
}

inline void Log(LogLevel level, std::string_view area, std::string_view message) {
  detail::LogState& log = detail::TheLog();
  const std::lock_guard lock(log.mutex);
  if (log.sink) log.sink(level, area, message);
}

inline const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "error";
}

// A line as the log file and standard error show it: "error [update] commit head: HTTP status 404".
inline std::string FormatLogLine(LogLevel level, std::string_view area, std::string_view message) {
  std::string line = LogLevelName(level);
  line += " [";
  line += area;
  line += "] ";
  line += message;
  return line;
}

}  // namespace base
