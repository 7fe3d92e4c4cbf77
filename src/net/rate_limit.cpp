#include "net/rate_limit.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/clock.h"

namespace net {

DownloadRateLimit::DownloadRateLimit()
    : DownloadRateLimit([] { return Clock::now(); }, base::SleepUnlessStopped) {}

DownloadRateLimit::DownloadRateLimit(Now now, Sleep sleep)
    : now_(std::move(now)), sleep_(std::move(sleep)) {}

// What an idle limit saves up: enough that a transfer resuming after a pause does not wait for
// its first piece, too little to show as a spike.
double DownloadRateLimit::Burst() const {
  return std::max(64.0 * 1024.0, static_cast<double>(rate_) / 20.0);
}

void DownloadRateLimit::Refill(Clock::time_point now) {
  if (now > refilled_) {
    const double seconds = std::chrono::duration<double>(now - refilled_).count();
    allowed_ = std::min(allowed_ + seconds * static_cast<double>(rate_), requested_ + Burst());
    refilled_ = now;
  }
}

void DownloadRateLimit::SetBytesPerSecond(std::uint64_t bytesPerSecond) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  if (rate_ == 0) {
    // Nothing was counted without a limit: start even.
    requested_ = allowed_ = 0;
    refilled_ = now;
  } else {
    Refill(now);  // what the old rate let through so far stays let through
  }
  rate_ = bytesPerSecond;
}

std::uint64_t DownloadRateLimit::bytesPerSecond() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

void DownloadRateLimit::Acquire(std::size_t bytes, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (rate_ == 0) return;
  Refill(now_());
  requested_ += static_cast<double>(bytes);
  const double mine = requested_;
  // A limit lifted (or reset by lifting and setting it again) while we wait releases us.
  while (rate_ != 0 && allowed_ < mine && mine <= requested_) {
    const double owed = mine - allowed_;
    const auto wait = std::min<std::chrono::nanoseconds>(
        kRecheck, std::chrono::nanoseconds(
                      static_cast<std::int64_t>(owed / static_cast<double>(rate_) * 1e9) + 1));
    lock.unlock();
    const bool goOn = sleep_(wait, stop);
    lock.lock();
    if (!goOn) return;
    Refill(now_());
  }
}

std::optional<std::uint64_t> ParseRate(std::string_view text) {
  std::uint64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        multiplier = 1024;
        text.remove_suffix(1);
        break;
      case 'm':
      case 'M':
        multiplier = 1024 * 1024;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value > std::numeric_limits<std::uint64_t>::max() / multiplier) return std::nullopt;
  return value * multiplier;
}

}  // namespace net
