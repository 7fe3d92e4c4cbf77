#pragma once

// What the rest of the launcher holds to start and watch the content update: the engine, the
// worker thread that runs it, and the speed and time left of its download.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>

#include "net/transfer_pause.h"
#include "platform/system.h"
#include "update/transfer_stats.h"
#include "update/update_engine.h"

namespace update {

class UpdateManager {
 public:
  // `system` must outlive the manager.
  UpdateManager(UpdateEngineSettings settings, platform::System& system,
                base::MillisecondClock tick = SteadyTickMilliseconds);
  // Stops the update at its next safe point and waits for the worker.
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Creates the engine and starts the worker on UpdateEngine::Run, on the UI thread. Later calls
  // do nothing.
  void Start();

  // Asks the run to stop at its next safe point and waits up to `wait` for it to end; true when
  // it has ended (or never started). On the UI thread.
  bool Stop(std::chrono::milliseconds wait);

  // Null before Start.
  const UpdateEngine* engine() const { return engine_.get(); }

  // The player's pause of the download, on the UI thread: every blob transfer holds where it is
  // until Resume, and the time between counts toward no retry window and no speed. Possible
  // before Start too; a stop ends a paused run as any other.
  void Pause();
  void Resume();
  bool paused() const { return pause_->paused(); }

  // Speed and time left of the download now, on the UI thread.
  TransferFigures SampleTransfer();
  // The figures of the last SampleTransfer call.
  const TransferFigures& transferFigures() const { return stats_.lastFigures(); }

 private:
  // Before settings_, whose network options share it.
  const std::shared_ptr<net::TransferPause> pause_;
  const UpdateEngineSettings settings_;
  platform::System& system_;
  std::unique_ptr<UpdateEngine> engine_;
  std::thread worker_;
  std::future<void> runEnded_;  // ready once the worker has left UpdateEngine::Run
  TransferStats stats_;         // touched only by the UI thread after Start
};

}  // namespace update
