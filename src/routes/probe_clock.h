#pragma once

// The measuring rule the three route tests share.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace routes::detail {

using ProbeClock = std::chrono::steady_clock;

// One sample: whole milliseconds from probe to echo, truncated.
inline std::int64_t SampleMilliseconds(ProbeClock::time_point sent, ProbeClock::time_point echoed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(echoed - sent).count();
}

// The latency of a finished test: the sum of its samples divided by their count, truncated.
inline std::int32_t AverageLatency(std::int64_t sampleSum, int samples) {
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(sampleSum / samples, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace routes::detail
