#include "shell/launcher_main.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/deployment_settings.h"
#include "config/game_config.h"
#include "config/launcher_paths.h"
#include "platform/system.h"
#include "shell/launcher_options.h"
#include "ui/display_language.h"

namespace shell {
namespace {

platform::HostOptions HostOptionsFrom(const config::DeploymentSettings& settings) {
  return {settings.gameRunner, settings.reportedWindows};
}

}  // namespace

int LauncherMain(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = ParseLauncherOptions(arguments, std::getenv("LAUNCHER_SETTINGS"));
  if (!options) {
    std::fprintf(stderr, "launcher: %s\n%s", options.error().c_str(), UsageText().c_str());
    return kExitUsage;
  }

  auto settings = config::LoadDeploymentSettings(options->settingsFile);
  if (!settings) {
    std::fprintf(stderr, "launcher: %s\n", settings.error().c_str());
    return kExitUsage;
  }

  const auto host = platform::CreateHostSystem(HostOptionsFrom(*settings));
  platform::System& system = *host;
  const config::LauncherPaths paths = config::MakeLauncherPaths(system.CurrentDirectory());
  config::GameConfig gameConfig(paths.workDir / "config.json", settings->configFileKey);
  GameLauncher::InitDisplayLanguage(gameConfig, system);

  std::fprintf(stderr, "launcher: this build has no front end yet\n");
  return kExitOk;
}

}  // namespace shell
