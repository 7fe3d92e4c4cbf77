#pragma once

// The launcher's tick: milliseconds of a clock that never goes back, from an arbitrary origin.
// Whatever paces itself by time takes a MillisecondClock so that tests can drive the time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace base {

using MillisecondClock = std::function<std::uint64_t()>;

inline std::uint64_t SteadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Sleeps for `duration`, or less when a stop is requested meanwhile; false when it was.
inline bool SleepUnlessStopped(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace base
