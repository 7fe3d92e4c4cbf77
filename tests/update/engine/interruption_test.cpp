// A launcher process killed in the middle of an update: the next run must still end with a
// correct installation. The update runs in a child process (update_runner) that is killed
// with SIGKILL after various delays.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "engine_test_support.h"

extern char** environ;

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;

class InterruptionTest : public EngineTest {
 protected:
  pid_t StartRunner(const fs::path& workDir) {
    std::vector<std::string> arguments = {UPDATE_RUNNER,
                                          "--work-dir",
                                          workDir.string(),
                                          "--document-base-url",
                                          server().service().documentBaseUrl(),
                                          "--blob-base-url",
                                          server().service().blobBaseUrl(),
                                          "--key-hex",
                                          base::HexEncode(kDocumentKey),
                                          "--signing-key-hex",
                                          base::HexEncode(SigningPublicKey()),
                                          "--ca",
                                          server().service().caFile().string(),
                                          "--pass-interval-ms",
                                          "10"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, UPDATE_RUNNER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return rc == 0 ? pid : -1;
  }

  // The runner's exit status; -1 when it did not end by itself within a minute.
  int RunToCompletion(const fs::path& workDir) {
    const pid_t pid = StartRunner(workDir);
    if (pid <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void PrepareTwoCommits();
  void KillAndComplete(bool fresh);

  fs::path installedV1_;
  Tree v2_;
  std::string c2_;
};

// Commit 1 installed in installedV1_, commit 2 published on top of it and served with one slow
// blob, so that kills land in every stage of a run.
void InterruptionTest::PrepareTwoCommits() {
  Tree v1;
  for (int i = 0; i < 12; ++i) {
    v1["data/random" + std::to_string(i) + ".bin"] = Content(250000 + 1000 * i, 10 + i);
    v1["data/text" + std::to_string(i) + ".txt"] = Content(400000, 40 + i, true);
    v1["small/s" + std::to_string(i)] = "small file " + std::to_string(i);
  }
  Publish("1", v1);
  installedV1_ = temp_ / "installed-v1";
  fs::create_directories(installedV1_);
  ASSERT_EQ(RunToCompletion(installedV1_), 0);
  ASSERT_EQ(ReadTree(installedV1_), v1);

  Tree& v2 = v2_;
  v2 = v1;
  for (int i = 0; i < 12; i += 2) {
    v2["data/random" + std::to_string(i) + ".bin"] = Content(260000, 100 + i);
    v2["data/text" + std::to_string(i) + ".txt"] = Content(500000, 140 + i, true);
    v2.erase("small/s" + std::to_string(i));
  }
  v2["new/added.bin"] = Content(300000, 200);
  c2_ = Publish("2", v2).commitHash;
  // A slower blob keeps some runs in their download passes longer.
  devserver::PathFault slow;
  slow.path = BlobRequestPath(Md5Hex(v2["new/added.bin"]));
  slow.fault.kind = devserver::FaultKind::kDrip;
  slow.fault.bytesPerSecond = 1000000;
  server().faults().Add(slow);
}

void InterruptionTest::KillAndComplete(bool fresh) {
  int attempt = 0;
  for (const int delayMs : {5, 25, 60, 120, 200, 320, 500}) {
    SCOPED_TRACE((fresh ? "fresh installation, kill after " : "update of 1, kill after ") +
                 std::to_string(delayMs) + " ms");
    const fs::path game = temp_ / ("game-" + std::to_string(attempt++));
    if (fresh) {
      fs::create_directories(game);
    } else {
      fs::copy(installedV1_, game, fs::copy_options::recursive);
    }

    const pid_t pid = StartRunner(game);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);

    ASSERT_EQ(RunToCompletion(game), 0);
    Tree installed = ReadTree(game);
    // A kill inside the INI store's own atomic replace may leave its temporary file.
    std::erase_if(installed,
                  [](const auto& entry) { return entry.first.rfind("update.ini.tmp-", 0) == 0; });
    EXPECT_EQ(installed, v2_);
    EXPECT_EQ(ReadInstalled(game).commit, c2_);
    EXPECT_TRUE(LeftoverFiles(game).empty());
    fs::remove_all(game);
  }
}

TEST_F(InterruptionTest, KilledFreshInstallationIsCompletedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(PrepareTwoCommits());
  KillAndComplete(true);
}

TEST_F(InterruptionTest, KilledUpdateIsCompletedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(PrepareTwoCommits());
  KillAndComplete(false);
}

}  // namespace
