#include "update/transfer_stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace update {
namespace {

constexpr std::uint32_t kTextSecond = 8;
constexpr std::uint32_t kTextMinute = 9;
constexpr std::uint32_t kTextLeft = 10;
constexpr std::uint32_t kTextRemaining = 11;
constexpr std::uint64_t kSampleInterval = 1000;  // milliseconds

constexpr const char* kSpeedUnits[] = {"b/s", "KB/s", "MB/s", "GB/s"};

// Bytes per second over `milliseconds`; no time passed is no speed rather than a division by 0.
double Rate(double bytes, std::uint64_t milliseconds) {
  if (milliseconds == 0) return 0.0;
  return bytes / (static_cast<double>(milliseconds) / 1000.0);
}

}  // namespace

std::uint64_t SteadyTickMilliseconds() { return base::SteadyMilliseconds() + 1; }

TransferStats::TransferStats(TextLookup texts, base::MillisecondClock tick)
    : texts_(std::move(texts)), tick_(std::move(tick)) {}

void TransferStats::Begin() {
  startTick_ = sampleTick_ = tick_();
  sampleBytes_ = 0;
}

double TransferStats::Speed() {
  const std::uint64_t now = tick_();
  if (sampleTick_ == 0) return 0.0;
  if (now - sampleTick_ < kSampleInterval) {
    if (startTick_ == 0) return 0.0;
    return Rate(static_cast<double>(currentBytes_), now - startTick_);
  }
  const std::uint64_t now2 = tick_();
  if (now2 - sampleTick_ < kSampleInterval) return lastSpeed_;
  lastSpeed_ = Rate(static_cast<double>(currentBytes_ - sampleBytes_), now2 - sampleTick_);
  sampleBytes_ = currentBytes_;
  sampleTick_ = now2;
  return lastSpeed_;
}

std::string TransferStats::Text(std::uint64_t bytesDownloaded, std::uint64_t bytesToDownload) {
  currentBytes_ = static_cast<std::int64_t>(
      std::min<std::uint64_t>(bytesDownloaded, std::numeric_limits<std::int64_t>::max()));
  const double received = static_cast<double>(currentBytes_);
  const double total = static_cast<double>(bytesToDownload);

  if (!unitWordsLoaded_) {
    secondWord_ = texts_(kTextSecond);
    minuteWord_ = texts_(kTextMinute);
    unitWordsLoaded_ = true;
  }

  const double speed = Speed();

  TransferFigures figures;
  figures.bytesPerSecond = std::max(0.0, speed);
  if (startTick_ != 0) {
    const double average = Rate(received, tick_() - startTick_);
    // More received than planned (retried downloads) leaves a negative time: none left.
    if (average > 1.0) figures.secondsLeft = std::max(0.0, (total - received) / average);
  }
  lastFigures_ = figures;

  double count = 1.0;
  const std::string* unitWord = &secondWord_;
  if (figures.secondsLeft) {
    const double seconds = std::floor(*figures.secondsLeft);
    if (seconds >= 60.0) {
      count = std::floor(seconds / 60.0);
      unitWord = &minuteWord_;
    } else {
      count = std::max(1.0, seconds);
    }
  }

  double scaled = figures.bytesPerSecond;
  std::size_t unit = 0;
  while (scaled > 1024.0 && unit < 3) {
    scaled /= 1024.0;
    ++unit;
  }

  // Far beyond any real count, but a double that does not fit would be undefined to convert.
  const auto printedCount = static_cast<long long>(std::min(count, 1e18));
  char text[1024];
  if (!(scaled > 1.0)) {
    std::snprintf(text, sizeof text, "%.2f %s", scaled, kSpeedUnits[unit]);
  } else if (count > 1.0) {
    std::snprintf(text, sizeof text, "%.2f %s (%lld %ss %s)", scaled, kSpeedUnits[unit],
                  printedCount, unitWord->c_str(), texts_(kTextLeft).c_str());
  } else {
    std::snprintf(text, sizeof text, "%.2f %s (%lld %s %s)", scaled, kSpeedUnits[unit],
                  printedCount, unitWord->c_str(), texts_(kTextRemaining).c_str());
  }
  return text;
}

}  // namespace update
