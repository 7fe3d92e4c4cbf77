#pragma once

// The launcher's tick: milliseconds of a clock that never goes back, from an arbitrary origin.
// Whatever paces itself by time takes a MillisecondClock so that tests can drive the time.

#include <chrono>
#include <cstdint>
#include <functional>

namespace base {

using MillisecondClock = std::function<std::uint64_t()>;

inline std::uint64_t SteadyMilliseconds() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace base
