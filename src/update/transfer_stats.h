#pragma once

// The line under the progress bar while the update downloads: the current speed and the time
// left, "1.50 MB/s (3 mins left)". Called on every UI tick, so it keeps its own sampling state
// and recomputes the interval speed at most once a second.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"

namespace update {

// The statistics line's words are localized texts of the UI: 8 "sec", 9 "min", 10 "left" and
// 11 "remaining" in English.
using TextLookup = std::function<std::string(std::uint32_t textId)>;

// steady_clock in milliseconds, never 0 (a tick of 0 means "not started" to the statistics).
std::uint64_t SteadyTickMilliseconds();

// The numbers behind the line, for front ends that show them their own way.
struct TransferFigures {
  double bytesPerSecond = 0;          // the speed the line shows
  std::optional<double> secondsLeft;  // never negative; unknown until data came in
};

class TransferStats {
 public:
  TransferStats(TextLookup texts, base::MillisecondClock tick);

  // The download starts now, from 0 bytes.
  void Begin();

  // Texts 8 and 9 are looked up at the first call, in the language of that moment, and kept;
  // texts 10 and 11 at every call.
  std::string Text(std::uint64_t bytesDownloaded, std::uint64_t bytesToDownload);

  // The figures of the last Text call; it takes the samples, so asking again adds none.
  const TransferFigures& lastFigures() const { return lastFigures_; }

  // Bytes per second: the average since Begin on most calls, the rate of the last interval on the
  // first call after each full second.
  double Speed();

 private:
  TextLookup texts_;
  base::MillisecondClock tick_;
  std::uint64_t startTick_ = 0;
  std::uint64_t sampleTick_ = 0;
  std::int64_t currentBytes_ = 0;
  std::int64_t sampleBytes_ = 0;
  double lastSpeed_ = 0.0;
  TransferFigures lastFigures_;
  bool unitWordsLoaded_ = false;
  std::string secondWord_;
  std::string minuteWord_;
};

}  // namespace update
