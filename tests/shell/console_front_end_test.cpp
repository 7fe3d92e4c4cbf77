#include "shell/console_front_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "shell/console_commands.h"
#include "shell/launcher_main.h"
#include "ui/view_model_fixture.h"

namespace shell {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The console's exit code comes from the pipeline's outcomes, whatever the boxes say.
class ConsoleExitCodeTest : public ui_testing::ViewModelTest {
 protected:
  int Run(bool noPlay = false, std::function<int()> interruptExitCode = {}) {
    ConsoleView console(out.get(), {});
    GameLauncher::MainWindowViewModel viewModel(
        console, services, system, ini, gameConfig,
        GameLauncher::MainWindowSettings{"https://www.example.test", "https://social.example.test"},
        [this] { return now; });
    ConsoleRunOptions options;
    options.noPlay = noPlay;
    options.tickInterval = std::chrono::milliseconds(0);
    options.interruptExitCode = std::move(interruptExitCode);
    return RunConsole(viewModel, console, options);
  }

  std::unique_ptr<std::FILE, FileCloser> out{std::tmpfile()};
};

TEST_F(ConsoleExitCodeTest, EachOutcomeHasItsCode) {
  struct Case {
    const char* name;
    update::UpdateState update;
    // A finished update still ends with the failed-update code when the launcher was replaced and
    // its relaunch fails.
    bool launcherReplaced;
    bool relaunchSucceeds;
    bool maintenance;
    bool launchSucceeds;
    bool noPlay;
    int exitCode;
    // Counts attempts: a start that fails still gives 1, a run that ends before the start gives 0.
    int launches;
  };
  using update::UpdateState;
  const Case cases[] = {
      {"update failed", UpdateState::Failed, false, true, false, true, false, kExitUpdateFailed, 0},
      {"launcher outdated", UpdateState::Finished, true, false, false, true, false,
       kExitUpdateFailed, 0},
      {"maintenance", UpdateState::Finished, false, true, true, true, false, kExitMaintenance, 0},
      {"start failed", UpdateState::Finished, false, true, false, false, false,
       kExitGameStartFailed, 1},
      {"started", UpdateState::Finished, false, true, false, true, false, kExitOk, 1},
      {"ready without play", UpdateState::Finished, false, true, false, true, true, kExitOk, 0},
  };
  for (const Case& c : cases) {
    // Without this reset, launches would keep the 1 from the start-failed case and the next case
    // would count on from there.
    services = {};
    services.update.state = c.update;
    services.update.launcherReplaced = c.launcherReplaced;
    services.relaunchSucceeds = c.relaunchSucceeds;
    services.routesDone = true;
    services.serviceStatus = {c.maintenance, "back soon"};
    services.launchSucceeds = c.launchSucceeds;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Run(c.noPlay), c.exitCode) << c.name;
    EXPECT_EQ(services.launches, c.launches) << c.name;
  }
}

// An update that does not fit ends the run like any failed update, with a line that gives both
// figures.
TEST_F(ConsoleExitCodeTest, UpdateThatDoesNotFitPrintsALineAndEndsWithOne) {
  services.update.state = update::UpdateState::Failed;
  services.update.failure = update::FailureKind::NotEnoughSpace;
  // Needed bytes first, then free ones: 3 << 30 is 3221225472, printed as 3.0 GB, and 200 << 20 is
  // 209715200, printed as 200.0 MB. The 64-bit type matters, since 3 << 30 overflows a 32-bit int.
  services.update.space = {std::uint64_t{3} << 30, std::uint64_t{200} << 20};
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Run(), kExitUpdateFailed);
  EXPECT_EQ(kExitUpdateFailed, 1);

  // A stream just written to must be repositioned before it is read; rewind does that and flushes
  // as well.
  std::rewind(out.get());
  std::string printed;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out.get()) != nullptr) printed += buffer;
  EXPECT_NE(printed.find("Not enough disk space: The update needs 3.0 GB of free space, but the "
                         "game's drive has only 200.0 MB free."),
            std::string::npos)
      << printed;
  EXPECT_EQ(services.launches, 0);
}

// An interrupt ends the run with its own code at the next tick, while the update still runs.
TEST_F(ConsoleExitCodeTest, InterruptEndsTheRunWithItsCode) {
  services.update.state = update::UpdateState::Downloading;
  int polls = 0;
  // Zero lets the run go on: polls 1 to 4 return 0, the fifth returns 130, and no sixth poll
  // follows.
  EXPECT_EQ(Run(false, [&] { return ++polls < 5 ? 0 : 130; }), 130);
  EXPECT_EQ(polls, 5);
  EXPECT_EQ(services.launches, 0);
}

TEST(ConsoleCommandTest, LinesNameTheirCommand) {
  const struct {
    const char* line;
    ConsoleCommand command;
  } cases[] = {
      {"pause", ConsoleCommand::Pause},      {"resume", ConsoleCommand::Resume},
      {"  PAUSE\t", ConsoleCommand::Pause},  {"Resume ", ConsoleCommand::Resume},
      {"", ConsoleCommand::Unknown},         {"pause now", ConsoleCommand::Unknown},
      {"paus", ConsoleCommand::Unknown},     {"pause\x1b[2J", ConsoleCommand::Unknown},
      {"\xc3\xa9", ConsoleCommand::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseConsoleCommand(c.line), c.command) << c.line;
}

}  // namespace
}  // namespace shell
