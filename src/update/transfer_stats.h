#pragma once

// The speed and time left of the running download. Sampled on every UI tick, so it keeps its
// own sampling state and recomputes the interval speed at most once a second. The window words
// them; this only measures.

#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace update {

// steady_clock in milliseconds, never 0 (a tick of 0 means "not started" to the statistics).
std::uint64_t SteadyTickMilliseconds();

struct TransferFigures {
  double bytesPerSecond = 0;          // never negative
  std::optional<double> secondsLeft;  // never negative; unknown until data came in
};

class TransferStats {
 public:
  explicit TransferStats(base::MillisecondClock tick);

  // The download starts now, from 0 bytes.
  void Begin();

  // The player paused the download, and let it go on: the time between counts toward neither
  // the speed nor the time left. Calls that change nothing are ignored.
  void Pause();
  void Resume();

  // The figures at `bytesDownloaded` of `bytesToDownload`, now.
  TransferFigures Sample(std::uint64_t bytesDownloaded, std::uint64_t bytesToDownload);

  // The figures of the last Sample call; asking again takes no sample.
  const TransferFigures& lastFigures() const { return lastFigures_; }

  // Bytes per second: the average since Begin on most calls, the rate of the last interval on the
  // first call after each full second; 0 while paused.
  double Speed();

 private:
  base::MillisecondClock tick_;
  std::uint64_t startTick_ = 0;
  std::uint64_t sampleTick_ = 0;
  std::int64_t currentBytes_ = 0;
  std::int64_t sampleBytes_ = 0;
  double lastSpeed_ = 0.0;
  std::uint64_t pausedTick_ = 0;  // when the pause under way began; 0 while none is
  TransferFigures lastFigures_;
};

}  // namespace update
