#pragma once

#include <chrono>

#include "shell/console_view.h"
#include "ui/main_window_view_model.h"

namespace shell {

struct ConsoleRunOptions {
  bool noPlay = false;  // stop when the game is ready instead of pressing Play
  std::chrono::milliseconds tickInterval{33};
};

// Ticks the pipeline at a steady rate until it ends, presses Play once the game is ready, and
// returns the launcher's exit code.
int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               const ConsoleRunOptions& options);

}  // namespace shell
