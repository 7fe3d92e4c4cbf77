#pragma once

#include <chrono>
#include <functional>

#include "shell/console_view.h"
#include "ui/main_window_view_model.h"

namespace shell {

struct ConsoleRunOptions {
  bool noPlay = false;  // stop when the game is ready instead of pressing Play
  std::chrono::milliseconds tickInterval{33};
  // The exit code an interrupt (Ctrl-C) asks for, or 0 while none came; polled every tick.
  std::function<int()> interruptExitCode;
};

// Ticks the pipeline at a steady rate until it ends or is interrupted, presses Play once the game
// is ready, and returns the launcher's exit code. An interrupted run returns at once: the caller
// stops what runs in the background.
int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               const ConsoleRunOptions& options);

}  // namespace shell
