// The running game as a real process: the platform ends it before its file is replaced.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine_test_support.h"
#include "platform/system.h"

extern char** environ;

namespace {

using namespace engine_testing;
using update::UpdateState;

TEST_F(EngineTest, RunningGameProcessIsEndedAndItsNewFileCanStart) {
  // A name no other program on this machine uses, so nothing else is ended.
  const std::string name = "qm-engine-game-" + std::to_string(::getpid()) + ".exe";
  const fs::path running = temp_ / "running" / name;
  fs::create_directories(running.parent_path());
  fs::copy_file("/bin/sleep", running);
  fs::permissions(running, fs::perms::owner_all);

  const Tree tree = {{name, "#!/bin/sh\necho new game\n"}};
  Publish("1", tree);

  std::string program = running.string();
  std::string seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

  auto settings = Settings();
  settings.gameExecutables = {".\\" + name};
  const auto system = platform::CreateHostSystem({});
  update::UpdateEngine engine(settings, *system);
  engine.Run();

  // Ended means gone within moments; a survivor is stopped here so the test leaves nothing.
  int status = 0;
  pid_t waited = 0;
  for (int i = 0; i < 500 && waited == 0; ++i) {
    waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == 0) ::usleep(10000);
  }
  if (waited == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_EQ(engine.progress().state, UpdateState::Finished) << engine.failureReason();
  EXPECT_EQ(waited, pid) << "the running game was not ended";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ReadTree(Game()), tree);
  struct stat info {};
  ASSERT_EQ(::stat((Game() / name).c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

}  // namespace
