#pragma once

// The player's cap on download speed. One limit is shared by every transfer of the launcher, so
// it bounds their sum however many workers run; each transfer asks it before taking body bytes,
// and a transfer that is ahead of the limit waits, which lets TCP hold the sender back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace net {

class DownloadRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Waits up to the duration; false when a stop was requested meanwhile.
  using Sleep = std::function<bool(std::chrono::nanoseconds, const std::stop_token&)>;

  DownloadRateLimit();
  // Tests drive the time.
  DownloadRateLimit(Now now, Sleep sleep);

  // 0 lifts the limit. A transfer waiting under the old limit goes on under the new one within
  // kRecheck.
  void SetBytesPerSecond(std::uint64_t bytesPerSecond);
  std::uint64_t bytesPerSecond() const;

  // Returns once `bytes` more fit under the limit, or at once when there is none or `stop` is
  // requested. Transfers are served in the order they asked.
  void Acquire(std::size_t bytes, const std::stop_token& stop);

  static constexpr std::chrono::milliseconds kRecheck{100};

 private:
  void Refill(Clock::time_point now);
  double Burst() const;

  const Now now_;
  const Sleep sleep_;
  mutable std::mutex mutex_;
  std::uint64_t rate_ = 0;  // bytes per second; 0: none
  // Bytes asked for and bytes the limit has let through since the limit was set, in double: a
  // rate times a time is fractional. A transfer may go on once `allowed_` reaches the total that
  // its own request brought `requested_` to.
  double requested_ = 0;
  double allowed_ = 0;
  Clock::time_point refilled_{};
};

// "2M", "500K", "262144": bytes per second, with K and M as multiples of 1024 (either case);
// 0 means no limit. Nothing for anything else, or a value that does not fit.
std::optional<std::uint64_t> ParseRate(std::string_view text);

}  // namespace net
