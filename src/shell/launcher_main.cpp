#include "shell/launcher_main.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "config/deployment_settings.h"
#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "config/launcher_paths.h"
#include "platform/system.h"
#include "shell/console_commands.h"
#include "shell/console_front_end.h"
#include "shell/console_view.h"
#include "shell/json_progress.h"
#include "shell/launcher_options.h"
#include "shell/launcher_services.h"
#include "shell/log_file.h"
#ifdef LAUNCHER_WITH_WINDOW
#include "shell/window/window_front_end.h"
#endif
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
  if (options.maxRate) arguments.push_back("--max-rate=" + std::to_string(*options.maxRate));
  if (options.progress == ProgressFormat::Json) {
    arguments.push_back("--progress");
    arguments.push_back("json");
  }
  arguments.insert(arguments.end(), options.toolkitArguments.begin(),
                   options.toolkitArguments.end());
  return arguments;
}

// One launcher per installation: two would write the same files and update.ini.
constexpr char kInstanceLockFile[] = "launcher.lock";
// A launcher that restarted itself lets go of the lock as it starts its successor; the successor
// gives it this long to finish ending.
constexpr std::chrono::milliseconds kHandOverWait{10000};

// Installed before anything can fail: a crash while reading the options, the settings or probing
// the display leaves its dump, and the next start verifies the installation. The working
// directory at start-up is the installation.
void InstallCrashHandlerInStartDirectory() {
  std::error_code noDirectory;
  std::filesystem::path startDirectory = std::filesystem::current_path(noDirectory);
  if (noDirectory) startDirectory = ".";
  const config::LauncherPaths crashPaths = config::MakeLauncherPaths(startDirectory);
  platform::InstallCrashHandler(crashPaths.workDir, crashPaths.updateIniPath);
}

// A run asked for JSON ends with its result line, whatever ends it.
class RunResult {
 public:
  explicit RunResult(const LauncherOptions& options) : noPlay_(options.noPlay) {
    if (options.progress == ProgressFormat::Json) {
      // A reader that stops reading early must not end the launcher in the middle of an update.
      platform::IgnoreBrokenPipes();
      json_.emplace(stdout);
    }
  }

  int Finish(int code) {
    if (json_) json_->Result(OutcomeName(code, noPlay_), code);
    return code;
  }
  JsonProgressWriter* json() { return json_ ? &*json_ : nullptr; }

 private:
  bool noPlay_;
  std::optional<JsonProgressWriter> json_;
};

// The installation's lock: taken before anything in it is touched, and handed over to a new
// launcher that this one starts.
class InstallationLock {
 public:
  explicit InstallationLock(const config::LauncherPaths& paths)
      : file_(paths.workDir / kInstanceLockFile) {}

  // The exit code when this launcher must not go on.
  std::optional<int> Take(const LauncherOptions& options, const config::LauncherPaths& paths,
                          RunResult& result) {
    const auto locked = platform::InstanceLock::Acquire(
        file_, options.relaunched ? kHandOverWait : std::chrono::milliseconds(0), lock_);
    if (locked == platform::InstanceLock::Outcome::kHeldElsewhere) {
      if (options.headless || !platform::ShowRunningLauncherWindow()) {
        std::fprintf(stderr, "launcher: another launcher is already running in %s\n",
                     paths.workDir.string().c_str());
      }
      return result.Finish(kExitAlreadyRunning);
    }
    if (locked == platform::InstanceLock::Outcome::kFailed) {
      // Two launchers that both ran unlocked would clear each other's work folder.
      std::fprintf(stderr,
                   "launcher: cannot lock %s (it cannot be opened or locked); not updating "
                   "without the lock\n",
                   file_.string().c_str());
      return result.Finish(kExitUpdateFailed);
    }
    return std::nullopt;
  }

  // The successor takes the lock over; should it not start, this launcher takes it back.
  bool HandOver(const std::function<bool()>& startSuccessor) {
    const bool wasLocked = lock_ != nullptr;
    lock_.reset();
    const bool started = startSuccessor();
    if (!started && wasLocked) {
      platform::InstanceLock::Acquire(file_, std::chrono::milliseconds(0), lock_);
    }
    return started;
  }

 private:
  std::filesystem::path file_;
  std::unique_ptr<platform::InstanceLock> lock_;
};

// Starts the new launcher in this one's place.
std::function<bool()> MakeRelaunch(const LauncherOptions& options,
                                   const config::LauncherPaths& paths, platform::System& system,
                                   InstallationLock& lock) {
  return [&options, &paths, &system, &lock, arguments = RelaunchArguments(options)] {
    const std::filesystem::path launcher = paths.workDir / "launcher.exe";
    return lock.HandOver([&] {
      // The console launcher becomes the new one, so whoever started it sees the final outcome.
      if (options.headless) return system.ReplaceProcess(launcher, arguments);
      // The window starts its successor and closes, as the player would expect a restart.
      return system.StartProgram(launcher, platform::JoinCommandLine(arguments), paths.workDir);
    });
  };
}

// What both front ends run the view model with.
struct FrontEndContext {
  const LauncherOptions& options;
  const config::LauncherPaths& paths;
  platform::System& system;
  config::LauncherIni& ini;
  config::GameConfig& gameConfig;
  LauncherServices& services;
  const GameLauncher::MainWindowSettings& windowSettings;
  RunResult& result;
};

int RunHeadless(FrontEndContext& context) {
  // Reasons go to standard error, so that the status lines on standard output stay clean.
  base::SetLogSink([](base::LogLevel level, std::string_view area, std::string_view message) {
    std::fprintf(stderr, "launcher: %s\n", base::FormatLogLine(level, area, message).c_str());
  });
  JsonProgressWriter* json = context.result.json();
  ConsoleOptions consoleOptions{context.options.assumeYes, platform::StandardOutputIsTerminal()};
  consoleOptions.json = json;
  ConsoleView view(stdout, consoleOptions);
  LauncherServices& services = context.services;
  GameLauncher::MainWindowViewModel viewModel(view, services, context.system, context.ini,
                                              context.gameConfig, context.windowSettings);
  // Ctrl-C or SIGTERM ends the run at its next tick, and the update stops at a safe point
  // below. A second one ends the process at once.
  platform::CatchInterrupts();
  ConsoleRunOptions run;
  run.noPlay = context.options.noPlay;
  // Nobody reads the JSON lines any more: the run ends as an interrupt would end it.
  run.interruptExitCode = [json] {
    if (const int code = platform::InterruptExitCode(); code != 0) return code;
    return json != nullptr && json->outputClosed() ? static_cast<int>(kExitOutputClosed) : 0;
  };
  // A program that reads the JSON lines may pause and resume the download by lines of its own.
  std::optional<ConsoleCommandReader> commands;
  if (json != nullptr) {
    commands.emplace();
    run.takeInput = [&commands] { return commands->Take(); };
  }
  const int code = RunConsole(viewModel, view, run);
  // Whoever reads the result may start the next launcher at once: the update has stopped by
  // then (at once when it had ended; an interrupted one within about a second). Should it take
  // longer, the services wait for the rest as they go.
  services.StopUpdate(kHandOverWait);
  return context.result.Finish(code);
}

#ifdef LAUNCHER_WITH_WINDOW
[[noreturn]] void ExitWindowed(LauncherServices& services, int code) {
  // The view model ended the launcher (closed, repaired, game started), or the window went away
  // some other way: the process ends now, without waiting for the rest of an update that nobody
  // watches. The update stops at a safe point first, which aborts its transfers and clears its
  // work folder within about a second; should it take longer, ending regardless is still safe,
  // since nothing unverified ever reaches a file's path and the next start clears the rest.
  services.StopUpdate(std::chrono::milliseconds(1500));
  std::fflush(nullptr);
  std::_Exit(code);
}

int RunWindow(FrontEndContext& context, const char* program, WindowSystem windowSystem,
              const std::function<bool()>& relaunch) {
  // Shared with the sink: a worker that logs while the process ends still finds the file.
  auto logFile =
      std::make_shared<LogFile>(context.paths.updateIniPath.parent_path() / "launcher.log");
  base::SetLogSink(
      [logFile](base::LogLevel level, std::string_view area, std::string_view message) {
        logFile->Write(level, area, message);
        WriteToQtLog(level, area, message);
      });

  WindowFrontEnd window(program, context.options.toolkitArguments, std::move(windowSystem));
  if (auto loaded = window.Load(); !loaded) {
    std::fprintf(stderr, "launcher: %s\n", loaded.error().c_str());
    return kExitUsage;
  }
  if (window.restartInSoftware()) {
    if (relaunch()) return context.result.Finish(kExitOk);
    base::Log(base::LogLevel::Error, "window", "the launcher could not start anew");
  }
  context.services.SetDisplay(window.Display());
  window.view().UseTaskbarOf(context.system);
  GameLauncher::MainWindowViewModel viewModel(window.view(), context.services, context.system,
                                              context.ini, context.gameConfig,
                                              context.windowSettings);
  ExitWindowed(context.services, window.Run(viewModel));
}
#endif

}  // namespace

int LauncherMain(int argc, char** argv) {
  InstallCrashHandlerInStartDirectory();

  platform::AttachParentConsole();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = ParseLauncherOptions(arguments, std::getenv("LAUNCHER_SETTINGS"));
  if (!options) {
    std::fprintf(stderr, "launcher: %s\n%s", options.error().c_str(), UsageText().c_str());
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    std::fflush(stdout);
    return kExitOk;
  }

  RunResult result(*options);
  auto settings = config::LoadDeploymentSettings(options->settingsFile);
  if (!settings) {
    std::fprintf(stderr, "launcher: %s\n", settings.error().c_str());
    return result.Finish(kExitUsage);
  }

#ifndef LAUNCHER_WITH_WINDOW
  if (!options->headless) {
    std::fprintf(stderr, "launcher: this launcher was built without its window; use --headless\n");
    return kExitUsage;
  }
#else
  std::optional<WindowSystem> windowSystem;
  if (!options->headless) windowSystem = FindWindowSystem(options->toolkitArguments);
  if (!options->headless && !windowSystem) {
    std::fprintf(stderr,
                 "launcher: no display to open the window on (DISPLAY names no X server that "
                 "answers); "
                 "use --headless to run in the console\n");
    return kExitUsage;
  }
#endif

  const auto host = platform::CreateHostSystem(HostOptionsFrom(*settings));
  platform::System& system = *host;
  const config::LauncherPaths paths = config::MakeLauncherPaths(system.CurrentDirectory());

  InstallationLock lock(paths);
  if (const std::optional<int> refused = lock.Take(*options, paths, result)) return *refused;

  config::GameConfig gameConfig(paths.workDir / "config.json", settings->configFileKey);
  GameLauncher::InitDisplayLanguage(gameConfig, system);

  // Forgetting the installed commit makes the update verify every game file.
  if (options->repair) {
    std::error_code ignored;
    std::filesystem::remove(paths.updateIniPath, ignored);
  }

  config::LauncherIni ini(paths);
  const std::function<bool()> relaunch = MakeRelaunch(*options, paths, system, lock);
  LauncherServices services(*settings, paths, ini, system, relaunch);
  if (options->maxRate) services.SetDownloadRateLimit(*options->maxRate);

  const GameLauncher::MainWindowSettings windowSettings{settings->webSiteAddress,
                                                        settings->socialSiteAddress};
  FrontEndContext context{*options,   paths,    system,         ini,
                          gameConfig, services, windowSettings, result};
  if (options->headless) return RunHeadless(context);
#ifdef LAUNCHER_WITH_WINDOW
  return RunWindow(context, argc > 0 ? argv[0] : "launcher", std::move(*windowSystem), relaunch);
#else
  return kExitUsage;  // refused above: there is no window to run
#endif
}

}  // namespace shell
