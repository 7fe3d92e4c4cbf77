#include "net/transfer_pause.h"

namespace net {

void TransferPause::Pause() {
  const std::lock_guard lock(mutex_);
  if (paused_) return;
  paused_ = true;
  pausedSince_ = Clock::now();
}

void TransferPause::Resume() {
  {
    const std::lock_guard lock(mutex_);
    if (!paused_) return;
    paused_ = false;
    pausedBefore_ += Clock::now() - pausedSince_;
  }
  resumed_.notify_all();
}

bool TransferPause::paused() const {
  const std::lock_guard lock(mutex_);
  return paused_;
}

bool TransferPause::WaitUntilResumed(const std::stop_token& stop) const {
  std::unique_lock lock(mutex_);
  return resumed_.wait(lock, stop, [this] { return !paused_; });
}

TransferPause::Clock::time_point TransferPause::ActiveNow() const {
  const Clock::time_point now = Clock::now();
  const std::lock_guard lock(mutex_);
  return now - pausedBefore_ - (paused_ ? now - pausedSince_ : Clock::duration{});
}

}  // namespace net
