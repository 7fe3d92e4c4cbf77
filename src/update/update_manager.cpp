#include "update/update_manager.h"

#include <string>
#include <system_error>
#include <utility>

namespace update {

UpdateManager::UpdateManager(UpdateEngineSettings settings, platform::System& system,
                             TextLookup texts, base::MillisecondClock tick)
    : settings_(std::move(settings)), system_(system), stats_(std::move(texts), std::move(tick)) {}

UpdateManager::~UpdateManager() {
  if (worker_.joinable()) worker_.join();
  engine_.reset();
}

void UpdateManager::Start() {
  // A second worker on the same engine would run it twice; the engine runs once.
  if (engine_ != nullptr) return;
  engine_ = std::make_unique<UpdateEngine>(settings_, system_);
  stats_.Begin();
  try {
    worker_ = std::thread([engine = engine_.get()] { engine->Run(); });
  } catch (const std::system_error& error) {
    engine_->Finish(UpdateState::Failed,
                    std::string("cannot start the update worker: ") + error.what());
  }
}

std::string UpdateManager::TransferStatsText() {
  if (engine_ == nullptr) return stats_.Text(0, 0);
  const UpdateProgress& progress = engine_->progress();
  return stats_.Text(progress.bytesDownloaded.load(), progress.bytesToDownload.load());
}

}  // namespace update
