#include "shell/console_front_end.h"

#include <thread>

#include "shell/launcher_main.h"
#include "ui/text_table.h"

namespace shell {

int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               GameLauncher::PipelineServices& services, const ConsoleRunOptions& options) {
  using GameLauncher::PipelineState;
  auto nextTick = std::chrono::steady_clock::now();
  while (true) {
    viewModel.Tick();
    view.Flush();
    if (auto code = view.exitRequested()) return *code;

    if (viewModel.pipelineState() == PipelineState::Updating) {
      const auto update = services.ReadUpdateProgress();
      // The pipeline stops for good here: a failed update, or a finished self-update whose new
      // launcher could not be started.
      if (update.state == update::UpdateState::Failed ||
          (update.state == update::UpdateState::Finished && update.launcherReplaced)) {
        return kExitUpdateFailed;
      }
    }

    if (view.playEnabled()) {
      if (options.noPlay) return kExitOk;
      const int boxesBefore = view.messageBoxCount();
      viewModel.PlayGameButtonCommand();
      view.Flush();
      if (auto code = view.exitRequested()) return *code;
      if (view.messageBoxCount() > boxesBefore &&
          view.lastMessageCaption() == GameLauncher::GetText(18)) {
        return kExitGameStartFailed;
      }
      return kExitMaintenance;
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
