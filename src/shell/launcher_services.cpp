/*
 * Builds the update, route, game start and hotfix subsystems from one set of deployment settings
 * and forwards the view model's calls to them. One rate limit object is shared by the content
 * update and the hotfix downloads, so a change made through SetDownloadRateLimit reaches both. The
 * update runs on a worker, and ReadUpdateProgress copies its figures into a snapshot, taking some
 * of them only in the states where they apply. The settings, the ini and the system are kept as
 * references and must outlive the object.
 */
#include "shell/launcher_services.h"

#include <filesystem>

#include "launch/service_status.h"
#include "update/format/repository.h"

namespace shell {

LauncherServices::LauncherServices(const config::DeploymentSettings& settings,
                                   const config::LauncherPaths& paths,
                                   const config::LauncherIni& ini, platform::System& system,
                                   std::function<bool()> relaunch)
    : settings_(settings),
      ini_(ini),
      system_(system),
      relaunch_(std::move(relaunch)),
      rateLimit_(std::make_shared<net::DownloadRateLimit>()) {
  // The stored rate counts units of 1024 bytes, so 500 becomes 512000 bytes per second. The cast
  // comes before the multiplication so that large rates are computed in 64 bits.
  rateLimit_->SetBytesPerSecond(static_cast<std::uint64_t>(ini.ReadMaxDownloadRate()) * 1024);
  update::UpdateEngineSettings engineSettings = update::EngineSettingsFor(settings, paths);
  engineSettings.network.rateLimit = rateLimit_;
  // Has to run before engineSettings is moved into the update manager below. Libraries whose
  // repository path has no local counterpart are left out.
  for (const std::string& library : engineSettings.uiLibraries) {
    if (auto local = update::MapRepositoryPath(library)) {
      uiLibraries_.push_back(paths.workDir / *local);
    }
  }
  updateManager_ = std::make_shared<update::UpdateManager>(std::move(engineSettings), system);
  routesManager_ = std::make_shared<routes::RoutesManager>(routeCalculator_);
  // Settings were checked when loaded; a calculator that refuses them measures nothing and
  // the route stage ends with no routes.
  (void)routeCalculator_.Configure(settings);
  gameStarter_ = std::make_unique<launch::GameStarter>(routesManager_, routeCalculator_, system,
                                                       settings.launchRecordKey);
  gameStarter_->UsePreferredRoute(ini);
  prerequisites::HotfixInstallerOptions hotfixOptions;
  // The same object the update engine received, not a second limit with the same value.
  hotfixOptions.rateLimit = rateLimit_;
  hotfixInstaller_ =
      std::make_unique<prerequisites::HotfixInstaller>(system, ini, settings, hotfixOptions);
}

// Members are destroyed in reverse order of declaration, so the hotfix installer and the game
// starter go before the rate limit and the route calculator they were given.
LauncherServices::~LauncherServices() = default;

void LauncherServices::StartUpdate() { updateManager_->Start(); }

GameLauncher::UpdateSnapshot LauncherServices::ReadUpdateProgress() {
  GameLauncher::UpdateSnapshot snapshot;
  const update::UpdateEngine* engine = updateManager_->engine();
  // Without an engine the caller gets a default snapshot, so polling may begin before the update
  // does.
  if (engine == nullptr) return snapshot;
  const update::UpdateProgress& progress = engine->progress();
  // Loaded once and first: the decisions below all use this value, and a change of state during
  // the call shows in the next snapshot.
  snapshot.state = progress.state.load();
  snapshot.filesTotal = progress.filesTotal.load();
  snapshot.filesScanned = progress.filesScanned.load();
  // The bytes done first: the total never falls below what was done before it is read.
  snapshot.bytesDownloaded = progress.bytesDownloaded.load();
  snapshot.bytesToDownload = progress.bytesToDownload.load();
  snapshot.downloadPass = progress.downloadPass.load();
  snapshot.downloadPassLimit = static_cast<std::uint32_t>(engine->passLimit());
  snapshot.hostUnreachable = progress.hostUnreachable.load();
  snapshot.localVersion = engine->localVersion();
  // The worker writes the head version while checking; it is complete once the state moved on.
  if (snapshot.state > update::UpdateState::CheckingVersion) {
    // The comparison above depends on the order of the UpdateState enumerators, so a new state
    // must be placed on the right side of CheckingVersion.
    snapshot.headVersion = engine->headVersion();
  }
  if (snapshot.state == update::UpdateState::Finished) {
    snapshot.launcherReplaced = engine->launcherReplaced();
  }
  if (snapshot.state == update::UpdateState::Failed) {
    // The failure kind and the space shortage keep their defaults in every other state, so callers
    // should look at the state first.
    snapshot.failure = engine->failureKind();
    snapshot.space = engine->spaceShortage();
  }
  return snapshot;
}

update::TransferFigures LauncherServices::SampleTransfer() {
  return updateManager_->SampleTransfer();
}

void LauncherServices::RegisterAndStartHotfix() {
  hotfixInstaller_->RegisterHotfix();
  hotfixInstaller_->Start();
}

void LauncherServices::DeleteHotfixDownloadsAndStop() {
  hotfixInstaller_->DeleteDownloads();
  hotfixInstaller_->Stop();
}

void LauncherServices::HideUiLibraries() {
  for (const std::filesystem::path& library : uiLibraries_) {
    std::error_code error;
    // The error_code overload reports a failed lookup as "does not exist" instead of throwing, so
    // such a file is skipped and the loop goes on to the next.
    if (std::filesystem::exists(library, error)) system_.HideFile(library);
  }
}

bool LauncherServices::EnsureVcRuntime() { return prerequisites::EnsureVcRuntime(system_, ini_); }

std::vector<std::string> LauncherServices::DistinctRouteIdentifiers() {
  std::vector<std::string> identifiers;
  for (const auto& route : routesManager_->GetDistinctRoutes()) {
    identifiers.push_back(route.identifier);
  }
  return identifiers;
}

GameLauncher::ServiceStatus LauncherServices::CheckServiceStatus(
    GameLauncher::TextLanguage language) {
  const launch::MaintenanceStatus status = launch::CheckServiceStatus({settings_, ini_, language});
  // Only the hold flag and the message are passed on, which keeps the launch module's own status
  // type out of the view model's interface.
  return {status.holdsStart, status.message};
}

}  // namespace shell
