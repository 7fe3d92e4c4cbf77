#include "shell/launcher_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "config/deployment_settings.h"
#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "config/launcher_paths.h"
#include "platform/system.h"
#include "shell/console_front_end.h"
#include "shell/console_view.h"
#include "shell/launcher_options.h"
#include "shell/launcher_services.h"
#include "shell/log_file.h"
#include "shell/window/window_front_end.h"
#include "ui/display_language.h"
#include "ui/main_window_view_model.h"

namespace shell {
namespace {

platform::HostOptions HostOptionsFrom(const config::DeploymentSettings& settings) {
  return {settings.gameRunner, settings.reportedWindows};
}

// What a new launcher started by this one is given: "elevated", our own options and the
// toolkit's, so it goes on in the same front end with the same settings. Repair is not passed
// on: it has been done.
std::vector<std::string> RelaunchArguments(const LauncherOptions& options) {
  std::vector<std::string> arguments{"elevated"};
  if (options.headless) arguments.push_back("--headless");
  if (options.settingsFile) {
    arguments.push_back("--settings");
    arguments.push_back(options.settingsFile->string());
  }
  if (options.assumeYes) arguments.push_back("--yes");
  if (options.noPlay) arguments.push_back("--no-play");
  arguments.insert(arguments.end(), options.toolkitArguments.begin(),
                   options.toolkitArguments.end());
  return arguments;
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

  if (!options->headless && !WindowSystemAvailable(options->toolkitArguments)) {
    std::fprintf(stderr,
                 "launcher: no display to open the window on (DISPLAY names no X server that "
                 "answers); "
                 "use --headless to run in the console\n");
    return kExitUsage;
  }

  const auto host = platform::CreateHostSystem(HostOptionsFrom(*settings));
  platform::System& system = *host;
  const config::LauncherPaths paths = config::MakeLauncherPaths(system.CurrentDirectory());
  platform::InstallCrashHandler(paths.workDir, paths.updateIniPath);

  config::GameConfig gameConfig(paths.workDir / "config.json", settings->configFileKey);
  GameLauncher::InitDisplayLanguage(gameConfig, system);

  // Forgetting the installed commit makes the update verify every game file.
  if (options->repair) {
    std::error_code ignored;
    std::filesystem::remove(paths.updateIniPath, ignored);
  }

  config::LauncherIni ini(paths);
  const std::vector<std::string> relaunchArguments = RelaunchArguments(*options);
  auto relaunch = [&] {
    const std::filesystem::path launcher = paths.workDir / "launcher.exe";
    // The console launcher becomes the new one, so whoever started it sees the final outcome.
    if (options->headless) return system.ReplaceProcess(launcher, relaunchArguments);
    // The window starts its successor and closes, as the player would expect a restart.
    return system.StartProgram(launcher, platform::JoinCommandLine(relaunchArguments),
                               paths.workDir);
  };
  LauncherServices services(*settings, paths, ini, system, relaunch);

  const GameLauncher::MainWindowSettings windowSettings{settings->webSiteAddress,
                                                        settings->socialSiteAddress};
  if (options->headless) {
    // Reasons go to standard error, so that the status lines on standard output stay clean.
    base::SetLogSink([](base::LogLevel level, std::string_view area, std::string_view message) {
      std::fprintf(stderr, "launcher: %s\n", FormatLogLine(level, area, message).c_str());
    });
    ConsoleView view(stdout, {options->assumeYes, platform::StandardOutputIsTerminal()});
    GameLauncher::MainWindowViewModel viewModel(view, services, system, ini, gameConfig,
                                                windowSettings);
    return RunConsole(viewModel, view, {options->noPlay});
  }

  // Shared with the sink: a worker that logs while the process ends still finds the file.
  auto logFile = std::make_shared<LogFile>(paths.updateIniPath.parent_path() / "launcher.log");
  base::SetLogSink(
      [logFile](base::LogLevel level, std::string_view area, std::string_view message) {
        logFile->Write(level, area, message);
        WriteToQtLog(level, area, message);
      });

  WindowFrontEnd window(argc > 0 ? argv[0] : "launcher", options->toolkitArguments);
  if (auto loaded = window.Load(); !loaded) {
    std::fprintf(stderr, "launcher: %s\n", loaded.error().c_str());
    return kExitUsage;
  }
  services.SetDisplay(window.Display());
  GameLauncher::MainWindowViewModel viewModel(window.view(), services, system, ini, gameConfig,
                                              windowSettings);
  const int code = window.Run(viewModel);
  if (window.view().exitCode()) {
    // The view model ended the launcher (closed, repaired, game started): the process ends now,
    // without waiting for an update the player chose to leave.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace shell
