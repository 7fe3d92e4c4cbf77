#include "launch/game_starter.h"

#include <utility>

namespace launch {

GameStarter::GameStarter(std::shared_ptr<const routes::RoutesManager> routesManager,
                         const routes::RouteCalculator& calculator, platform::System& system,
                         std::string launchRecordKey, LaunchFileNameSource fileNames)
    : routesManager_(std::move(routesManager)),
      calculator_(calculator),
      system_(system),
      launchRecordKey_(std::move(launchRecordKey)),
      fileNames_(std::move(fileNames)) {}

bool GameStarter::LaunchGame() {
  std::string parameters(kGameParameters);
  std::vector<routes::RouteEntry> routes;
  if (routesManager_) {
    routes = preferredRouteIni_ != nullptr ? routesManager_->GetPreferredRoutes(*preferredRouteIni_)
                                           : routesManager_->GetRoutes();
  }
  LaunchRecord record =
      BuildLaunchRecord(routes, calculator_.GetProxyMappings(), calculator_.remoteAddress());
  if (!record.ScrambleLaunchRecord(launchRecordKey_)) return false;

  const std::string name = WriteLaunchRecordFile(system_.TempDirectory(), record, fileNames_);
  if (record.routeCount() > 0) {
    if (name == kLaunchRecordWriteError) return false;
    parameters += name;
  }

  const std::filesystem::path workDir = system_.CurrentDirectory();
  return system_.StartProgram(workDir / kGameProgram, parameters, workDir);
}

}  // namespace launch
