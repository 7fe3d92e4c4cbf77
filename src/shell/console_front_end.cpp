#include "shell/console_front_end.h"

#include <thread>

#include "base/log.h"
#include "shell/console_commands.h"
#include "shell/launcher_main.h"

namespace shell {
namespace {

void Follow(GameLauncher::MainWindowViewModel& viewModel, const std::string& line) {
  const ConsoleCommand command = ParseConsoleCommand(line);
  if (command == ConsoleCommand::Unknown) {
    base::Log(base::LogLevel::Warning, "console",
              "standard input: \"" + TerminalText(line) + "\" is no command (pause, resume)");
    return;
  }
  const bool done =
      command == ConsoleCommand::Pause ? viewModel.PauseDownload() : viewModel.ResumeDownload();
  if (!done) {
    base::Log(base::LogLevel::Info, "console",
              "standard input: " + TerminalText(line) + " ignored, no files are downloading");
  }
}

}  // namespace

int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               const ConsoleRunOptions& options) {
  using GameLauncher::PlayOutcome;
  using GameLauncher::UpdateOutcome;
  auto nextTick = std::chrono::steady_clock::now();
  while (true) {
    if (options.interruptExitCode) {
      if (const int code = options.interruptExitCode(); code != 0) return code;
    }
    if (options.takeInput) {
      for (const std::string& line : options.takeInput()) Follow(viewModel, line);
    }
    viewModel.Tick();
    view.Flush();
    if (auto code = view.exitRequested()) return *code;

    // The pipeline stops for good on a failed update, or on a finished self-update whose new
    // launcher could not be started.
    const UpdateOutcome update = viewModel.updateOutcome();
    if (update == UpdateOutcome::Failed || update == UpdateOutcome::LauncherOutdated) {
      return kExitUpdateFailed;
    }

    if (view.playEnabled()) {
      if (options.noPlay) return kExitOk;
      viewModel.PlayGameButtonCommand();
      view.Flush();
      if (auto code = view.exitRequested()) return *code;
      switch (viewModel.playOutcome()) {
        case PlayOutcome::Started:
          return kExitOk;
        case PlayOutcome::StartFailed:
          return kExitGameStartFailed;
        case PlayOutcome::Maintenance:
          return kExitMaintenance;
        case PlayOutcome::None:
        case PlayOutcome::NotReady:
          break;  // the window enabled Play early; keep ticking
      }
    }

    nextTick += options.tickInterval;
    const auto now = std::chrono::steady_clock::now();
    if (nextTick > now) {
      std::this_thread::sleep_until(nextTick);
    } else {
      nextTick = now;  // a slow tick (the route request) does not cause a burst afterwards
    }
  }
}

std::string_view OutcomeName(int exitCode, bool noPlay) {
  switch (exitCode) {
    case kExitOk:
      return noPlay ? "ready" : "game-started";
    case kExitUpdateFailed:
      return "update-failed";
    case kExitUsage:
      return "usage-error";
    case kExitGameStartFailed:
      return "game-start-failed";
    case kExitMaintenance:
      return "maintenance";
    case kExitAlreadyRunning:
      return "already-running";
    case 128 + 2:
      return "interrupted";
    case 128 + 15:
      return "terminated";
    default:
      return "failed";
  }
}

}  // namespace shell
