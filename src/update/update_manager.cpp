#include "update/update_manager.h"

#include <string>
#include <system_error>
#include <utility>

namespace update {
namespace {

UpdateEngineSettings Pausable(UpdateEngineSettings settings,
                              std::shared_ptr<net::TransferPause> pause) {
  settings.network.pause = std::move(pause);
  return settings;
}

}  // namespace

UpdateManager::UpdateManager(UpdateEngineSettings settings, platform::System& system,
                             base::MillisecondClock tick)
    : pause_(std::make_shared<net::TransferPause>()),
      settings_(Pausable(std::move(settings), pause_)),
      system_(system),
      stats_(std::move(tick)) {}

UpdateManager::~UpdateManager() {
  if (engine_ != nullptr) engine_->RequestStop();
  // The worker holds only a raw pointer to the engine, so the join comes before the reset.
  if (worker_.joinable()) worker_.join();
  engine_.reset();
}

void UpdateManager::Start() {
  // A second worker on the same engine would run it twice; the engine runs once.
  if (engine_ != nullptr) return;
  engine_ = std::make_unique<UpdateEngine>(settings_, system_);
  stats_.Begin();
  std::promise<void> ended;
  runEnded_ = ended.get_future();
  try {
    worker_ = std::thread([engine = engine_.get(), ended = std::move(ended)]() mutable {
      engine->Run();
      ended.set_value();
    });
  } catch (const std::system_error& error) {
    engine_->Finish(UpdateState::Failed,
                    base::Fail(std::string("cannot start the update worker: ") + error.what()));
  }
}

bool UpdateManager::Stop(std::chrono::milliseconds wait) {
  if (engine_ == nullptr) return true;
  engine_->RequestStop();
  if (!worker_.joinable()) return true;
  // std::thread has no timed join. After a timeout the worker stays joinable, so Stop can be
  // called again.
  if (runEnded_.wait_for(wait) != std::future_status::ready) return false;
  worker_.join();
  return true;
}

void UpdateManager::Pause() {
  pause_->Pause();
  stats_.Pause();
}

void UpdateManager::Resume() {
  pause_->Resume();
  stats_.Resume();
}

TransferFigures UpdateManager::SampleTransfer() {
  if (engine_ == nullptr) return stats_.Sample(0, 0);
  const UpdateProgress& progress = engine_->progress();
  return stats_.Sample(progress.bytesDownloaded.load(), progress.bytesToDownload.load());
}

}  // namespace update
