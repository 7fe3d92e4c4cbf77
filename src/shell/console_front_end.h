#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/console_view.h"
#include "ui/main_window_view_model.h"

namespace shell {

struct ConsoleRunOptions {
  bool noPlay = false;  // stop when the game is ready instead of pressing Play
  std::chrono::milliseconds tickInterval{33};
  // The exit code an interrupt (Ctrl-C) asks for, or 0 while none came; polled every tick.
  std::function<int()> interruptExitCode;
  // The lines a driving program wrote to standard input since the last call (console_commands.h);
  // none without it.
  std::function<std::vector<std::string>()> takeInput;
};

// Ticks the pipeline at a steady rate until it ends or is interrupted, presses Play once the game
// is ready, and returns the launcher's exit code. An interrupted run returns at once: the caller
// stops what runs in the background.
int RunConsole(GameLauncher::MainWindowViewModel& viewModel, ConsoleView& view,
               const ConsoleRunOptions& options);

// A stable name for machine-readable progress of how a run ended, by its exit code
// ("game-started", or "ready" when the run was not to press Play; "update-failed",
// "usage-error", "game-start-failed", "maintenance", "already-running", "interrupted",
// "terminated").
std::string_view OutcomeName(int exitCode, bool noPlay);

}  // namespace shell
