/*
 * Writes one run's log lines to a new file, up to a size limit. The constructor renames the old
 * file before opening the new one, and Write does its work under the mutex, so lines from several
 * threads do not mix.
 */
#include "shell/log_file.h"

#include <ctime>
#include <string>
#include <system_error>
#include <utility>

namespace shell {

LogFile::LogFile(std::filesystem::path path, std::uintmax_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {
  std::error_code error;
  std::filesystem::path previous = path_;
  previous += ".1";
  // The error is ignored because a first run has no log to move.
  std::filesystem::rename(path_, previous, error);
  file_ = std::fopen(path_.string().c_str(), "wb");
}

LogFile::~LogFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void LogFile::Write(base::LogLevel level, std::string_view area, std::string_view message) {
  const std::lock_guard lock(mutex_);
  if (file_ == nullptr || full_) return;

  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

  std::string line = stamp + base::FormatLogLine(level, area, message) + "\n";
  // Checked before writing, so only the closing notice can pass the limit.
  if (written_ + line.size() > maxBytes_) {
    full_ = true;
    line = std::string(stamp) + "the log is full; later lines of this run are left out\n";
  }
  written_ += std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed per line, so lines already written survive a crash of the process.
  std::fflush(file_);
}

}  // namespace shell
