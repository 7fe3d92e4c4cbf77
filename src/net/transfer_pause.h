#pragma once

// The player's pause of the download. One pause is shared by every blob transfer of an update:
// while it holds, a transfer keeps its connection and its place in the body but takes no byte,
// and no new attempt or download begins. The time spent paused counts against no deadline:
// deadlines are measured on ActiveNow, a clock that stands still while paused.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace net {

class TransferPause {
 public:
  using Clock = std::chrono::steady_clock;

  // Both may be called from any thread, as often as the player likes.
  void Pause();
  void Resume();
  bool paused() const;

  // Returns at once unless paused; otherwise once resumed (true) or once `stop` is requested
  // (false).
  bool WaitUntilResumed(const std::stop_token& stop) const;

  // The steady clock less every pause so far, the one under way included.
  Clock::time_point ActiveNow() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any resumed_;
  bool paused_ = false;
  Clock::time_point pausedSince_{};
  Clock::duration pausedBefore_{};  // the pauses that have ended
};

}  // namespace net
