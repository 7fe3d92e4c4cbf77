/*
 * Turns a byte count and a millisecond clock into a speed and a time left. Begin sets the ticks
 * everything is measured from, and Sample stores the count that Speed then reads, so Speed called
 * alone works with the last sampled count. Nothing here locks.
 */
#include "update/transfer_stats.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace update {
namespace {

constexpr std::uint64_t kSampleInterval = 1000;  // milliseconds

// Bytes per second over `milliseconds`; no time passed is no speed rather than a division by 0.
double Rate(double bytes, std::uint64_t milliseconds) {
  if (milliseconds == 0) return 0.0;
  return bytes / (static_cast<double>(milliseconds) / 1000.0);
}

}  // namespace

std::uint64_t SteadyTickMilliseconds() { return base::SteadyMilliseconds() + 1; }

TransferStats::TransferStats(base::MillisecondClock tick) : tick_(std::move(tick)) {}

void TransferStats::Begin() {
  startTick_ = sampleTick_ = tick_();
  sampleBytes_ = 0;
}

void TransferStats::Pause() {
  if (pausedTick_ == 0) pausedTick_ = tick_();
}

void TransferStats::Resume() {
  if (pausedTick_ == 0) return;
  const std::uint64_t paused = tick_() - pausedTick_;
  pausedTick_ = 0;
  // Moving the ticks forward cuts the pause out: started at 1000, paused at 5000 and resumed at
  // 8000, the start becomes 4000, leaving 4000 ms elapsed. A tick of 0 stays 0, as it means not
  // started.
  if (startTick_ != 0) startTick_ += paused;
  if (sampleTick_ != 0) sampleTick_ += paused;
}

double TransferStats::Speed() {
  const std::uint64_t now = tick_();
  if (sampleTick_ == 0 || pausedTick_ != 0) return 0.0;
  if (now - sampleTick_ < kSampleInterval) {
    if (startTick_ == 0) return 0.0;
    return Rate(static_cast<double>(currentBytes_), now - startTick_);
  }
  const std::uint64_t now2 = tick_();
  if (now2 - sampleTick_ < kSampleInterval) return lastSpeed_;
  // 3,000,000 new bytes over 1500 ms give 2,000,000 per second.
  lastSpeed_ = Rate(static_cast<double>(currentBytes_ - sampleBytes_), now2 - sampleTick_);
  sampleBytes_ = currentBytes_;
  sampleTick_ = now2;
  return lastSpeed_;
}

TransferFigures TransferStats::Sample(std::uint64_t bytesDownloaded,
                                      std::uint64_t bytesToDownload) {
  // Capped first, since a larger count would turn negative in the signed type.
  currentBytes_ = static_cast<std::int64_t>(
      std::min<std::uint64_t>(bytesDownloaded, std::numeric_limits<std::int64_t>::max()));
  const double received = static_cast<double>(currentBytes_);
  const double total = static_cast<double>(bytesToDownload);

  TransferFigures figures;
  // The count may fall between samples, which makes the interval's rate negative.
  figures.bytesPerSecond = std::max(0.0, Speed());
  if (startTick_ != 0 && pausedTick_ == 0) {
    // Based on the whole average, not the last interval: 6000 of 10000 bytes in 3 seconds is 2000
    // per second, so 2 seconds are left.
    const double average = Rate(received, tick_() - startTick_);
    // More received than planned (retried downloads) leaves a negative time: none left.
    if (average > 1.0) figures.secondsLeft = std::max(0.0, (total - received) / average);
  }
  lastFigures_ = figures;
  return figures;
}

}  // namespace update
