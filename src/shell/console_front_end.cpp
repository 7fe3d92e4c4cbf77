#include "shell/console_front_end.h"

#include <thread>

#include "shell/launcher_main.h"

namespace shell {

int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               const ConsoleRunOptions& options) {
  using GameLauncher::PlayOutcome;
  using GameLauncher::UpdateOutcome;
  auto nextTick = std::chrono::steady_clock::now();
  while (true) {
    if (options.interruptExitCode) {
      if (const int code = options.interruptExitCode(); code != 0) return code;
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

}  // namespace shell
