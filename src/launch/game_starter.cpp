/*
 * Builds the launch record, scrambles it, saves it when it holds routes, and then starts the
 * client; LaunchGame stops at the first step that fails. UsePreferredRoute merely stores a
 * pointer, so it must be called before LaunchGame, and the LauncherIni must still exist then.
 */
#include "launch/game_starter.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/log.h"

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
  // Without a manager the list stays empty and the launch goes on.
  if (routesManager_) {
    routes = preferredRouteIni_ != nullptr ? routesManager_->GetPreferredRoutes(*preferredRouteIni_)
                                           : routesManager_->GetRoutes();
  }
  LaunchRecord record =
      BuildLaunchRecord(routes, calculator_.GetProxyMappings(), calculator_.remoteAddress());
  // This runs even with no routes, so a scrambling failure stops that launch too.
  if (!record.ScrambleLaunchRecord(launchRecordKey_)) {
    base::Log(base::LogLevel::Error, "launch", "the launch record could not be scrambled");
    return false;
  }

  std::filesystem::path recordFile;
  // Otherwise recordFile stays empty, which tells the failure path below that there is nothing to
  // remove.
  if (record.routeCount() > 0) {
    const std::filesystem::path tempDirectory = system_.TempDirectory();
    const std::string name = WriteLaunchRecordFile(tempDirectory, record, fileNames_);
    // Failure comes back in place of a file name, so this test must precede any use of `name`.
    if (name == kLaunchRecordWriteError) {
      base::Log(base::LogLevel::Error, "launch",
                "the launch record could not be written into " + tempDirectory.string());
      return false;
    }
    parameters += name;
    recordFile = tempDirectory / name;
  }

  const std::filesystem::path workDir = system_.CurrentDirectory();
  const std::filesystem::path program = workDir / kGameProgram;
  if (system_.StartProgram(program, parameters, workDir)) return true;
  base::Log(base::LogLevel::Error, "launch", "cannot start " + program.string());
  // Nobody will read it: the player's address and routes do not stay behind.
  if (!recordFile.empty()) {
    // The error_code overload reports a failed removal without throwing, so the caller still gets
    // false.
    std::error_code ignored;
    std::filesystem::remove(recordFile, ignored);
  }
  return false;
}

}  // namespace launch
