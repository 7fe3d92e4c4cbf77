#pragma once

// The real subsystems behind the view model: the content update, the prerequisites, the routes
// and the game launch, each built from the deployment settings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "config/deployment_settings.h"
#include "config/launcher_ini.h"
#include "config/launcher_paths.h"
#include "launch/game_starter.h"
#include "net/rate_limit.h"
#include "platform/system.h"
#include "prerequisites/hotfix_installer.h"
#include "routes/route_calculator.h"
#include "routes/routes_manager.h"
#include "ui/pipeline_services.h"
#include "update/update_manager.h"

namespace shell {

class LauncherServices : public GameLauncher::PipelineServices {
 public:
  // `relaunch` starts a new launcher process (or becomes one); true when it did.
  LauncherServices(const config::DeploymentSettings& settings, const config::LauncherPaths& paths,
                   const config::LauncherIni& ini, platform::System& system,
                   std::function<bool()> relaunch);
  ~LauncherServices() override;

  void StartUpdate() override;
  // Stops the update at its next safe point, waiting up to `wait`; true when it has ended.
  bool StopUpdate(std::chrono::milliseconds wait) { return updateManager_->Stop(wait); }
  GameLauncher::UpdateSnapshot ReadUpdateProgress() override;
  update::TransferFigures SampleTransfer() override;
  bool RelaunchLauncher() override { return relaunch_(); }
  void SetDownloadRateLimit(std::uint64_t bytesPerSecond) override {
    rateLimit_->SetBytesPerSecond(bytesPerSecond);
  }
  void SetDownloadPaused(bool paused) override {
    paused ? updateManager_->Pause() : updateManager_->Resume();
  }

  bool IsWindows7() override { return system_.IsWindows7(); }
  void RegisterAndStartHotfix() override;
  bool HotfixesAllInstalled() override { return hotfixInstaller_->AllInstalled(); }
  void DeleteHotfixDownloadsAndStop() override;
  bool EnsureVcRuntime() override;
  void HideUiLibraries() override;

  void StartRouteCalculation() override { routeCalculator_.StartCalculation(); }
  bool UpdateRoutes() override { return routesManager_->Update(); }
  std::vector<std::string> DistinctRouteIdentifiers() override;

  GameLauncher::ServiceStatus CheckServiceStatus(GameLauncher::TextLanguage language) override;
  bool LaunchGame() override { return gameStarter_->LaunchGame(); }

  // Display modes come from the window toolkit; without one (the console) there are none.
  void SetDisplay(GameLauncher::DisplayInfo display) { display_ = std::move(display); }
  GameLauncher::DisplaySize CurrentDisplayMode() override { return display_.current; }
  std::vector<GameLauncher::DisplaySize> DisplayModes() override { return display_.modes; }
  GameLauncher::DisplaySize ScreenSize() override { return display_.screen; }

 private:
  const config::DeploymentSettings& settings_;
  const config::LauncherIni& ini_;
  platform::System& system_;
  std::function<bool()> relaunch_;
  routes::RouteCalculator routeCalculator_;
  // Before the subsystems that download: they hold it.
  std::shared_ptr<net::DownloadRateLimit> rateLimit_;
  std::shared_ptr<update::UpdateManager> updateManager_;
  std::shared_ptr<routes::RoutesManager> routesManager_;
  std::unique_ptr<launch::GameStarter> gameStarter_;
  std::unique_ptr<prerequisites::HotfixInstaller> hotfixInstaller_;
  GameLauncher::DisplayInfo display_;
  std::vector<std::filesystem::path> uiLibraries_;  // native paths in the game directory
};

}  // namespace shell
