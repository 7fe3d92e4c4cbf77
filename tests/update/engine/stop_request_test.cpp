// A stop request (the player closing the launcher mid-update) ends the run quickly at a safe
// point, wherever the run is waiting, and the next run goes on from there.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "engine_test_support.h"
#ifndef _WIN32
#include "support/endless_file.h"
#endif

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;
using devserver::FaultKind;
using update::UpdateState;

// What the player waits for at most between the confirmed close and the end of the process.
constexpr auto kStopBound = 2s;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct StopCase {
  const char* name;
  FaultKind fault;
  std::uint64_t amount;     // bytes per second for kDrip, bytes before the fault otherwise
  bool blobHostDown;        // the blob host refuses connections: the run waits to retry
  std::uint64_t bytesSeen;  // the stop comes once this many bytes arrived
};

void PrintTo(const StopCase& stopCase, std::ostream* out) { *out << stopCase.name; }

class StopRequestTest : public EngineTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopRequestTest, RunEndsAtASafePointAndTheNextRunCompletes) {
  const StopCase& test = GetParam();
  Tree tree;
  for (int i = 0; i < 6; ++i) tree["small/" + std::to_string(i) + ".txt"] = Content(300, i);
  tree["big.bin"] = Content(1 << 20, 99);
  Publish("1", tree);
  const std::string bigBlob = BlobRequestPath(Md5Hex(tree["big.bin"]));
  devserver::PathFault fault;
  fault.path = bigBlob;
  fault.fault.kind = test.fault;
  fault.fault.afterBytes = test.amount;
  fault.fault.bytesPerSecond = test.amount;
  server().faults().Add(fault);

  update::UpdateEngineSettings settings = Settings();
  // Long waits everywhere, so that only the stop can end them in time.
  settings.network.retryWindow = 60s;
  settings.network.retryDelay = 10s;
  settings.network.lowSpeedTime = 60s;
  settings.passInterval = 10s;
  if (test.blobHostDown) settings.blobBaseUrl = "http://127.0.0.1:1";
  update::UpdateEngine engine(settings, system_);
  std::promise<void> ended;
  std::thread worker([&] {
    engine.Run();
    ended.set_value();
  });
  std::future<void> runEnded = ended.get_future();

  const bool started = WaitUntil(
      [&] {
        return engine.progress().state == UpdateState::Downloading &&
               engine.progress().bytesDownloaded >= test.bytesSeen;
      },
      20s);
  if (test.blobHostDown) std::this_thread::sleep_for(300ms);  // into the wait between attempts
  engine.RequestStop();
  const bool endedInTime = runEnded.wait_for(kStopBound) == std::future_status::ready;
  worker.join();

  ASSERT_TRUE(started);
  EXPECT_TRUE(endedInTime) << "the run went on for more than 2 s after the stop request";
  EXPECT_EQ(engine.progress().state, UpdateState::Stopped);
  EXPECT_EQ(engine.progress().filesFailed, 0u);
  EXPECT_TRUE(engine.failureReason().empty()) << engine.failureReason();
  // Every file is whole or absent, nothing is left in the work folder, and nothing claims the
  // installation is up to date.
  for (const auto& [path, content] : ReadTree(Game())) EXPECT_EQ(content, tree[path]) << path;
  EXPECT_FALSE(fs::exists(Game() / "big.bin"));
  EXPECT_TRUE(LeftoverFiles(Game()).empty());
  EXPECT_EQ(ReadInstalled(Game()).commit, "");
  const std::size_t appliedBefore = ReadTree(Game()).size();

  server().faults().Clear();
  const auto next = RunEngine();
  ASSERT_EQ(next->progress().state, UpdateState::Finished) << next->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  // What the stopped run applied is not fetched again.
  EXPECT_EQ(next->progress().filesToUpdate, tree.size() - appliedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopRequestTest,
    testing::Values(StopCase{"DripFeedingBlob", FaultKind::kDrip, 32 << 10, false, 1},
                    StopCase{"SilentConnection", FaultKind::kStall, 4096, false, 4096},
                    StopCase{"WaitBeforeTheNextAttempt", FaultKind::kNotFound, 0, true, 0}),
    [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

#ifndef _WIN32
// The scan reads a game file far larger than a stop can wait for (a 10 GB archive): the stop
// ends the read inside the file, and the run, within moments.
TEST_F(EngineTest, StopEndsTheScanInsideAFile) {
  Publish("1", {{"archive.pak", "the archive"}, {"small.txt", "small"}});
  testing_support::EndlessFile archive(Game() / "archive.pak");
  ASSERT_TRUE(archive.made());
  update::UpdateEngine engine(Settings(), system_);
  std::promise<void> ended;
  std::thread worker([&] {
    engine.Run();
    ended.set_value();
  });
  EXPECT_TRUE(archive.WaitForReader(8u << 20, 20s)) << "the scan did not read the archive";
  EXPECT_EQ(engine.progress().state, UpdateState::Scanning);
  engine.RequestStop();
  const bool endedInTime = ended.get_future().wait_for(kStopBound) == std::future_status::ready;
  archive.End();
  worker.join();

  EXPECT_TRUE(endedInTime) << "the scan went on for more than 2 s after the stop request";
  EXPECT_EQ(engine.progress().state, UpdateState::Stopped);
  EXPECT_EQ(ReadInstalled(Game()).commit, "");
}
#endif

// A platform that asks the engine to stop from inside one of its calls, the way a player's
// Ctrl-C lands while a worker is busy with something other than a transfer.
class StopInsideSystem : public GameWatchingSystem {
 public:
  enum class At { kEndingTheGame, kMarkingExecutable };
  At at = At::kEndingTheGame;
  update::UpdateEngine* engine = nullptr;

  int TerminateProcessesByName(std::string_view executableName) override {
    if (at == At::kEndingTheGame) engine->RequestStop();
    return GameWatchingSystem::TerminateProcessesByName(executableName);
  }
  void MarkExecutable(const fs::path& file) override {
    if (at == At::kMarkingExecutable) engine->RequestStop();
    GameWatchingSystem::MarkExecutable(file);
  }
};

// The only worker hears the stop while it puts the game executable in place: the files it never
// reached must not count as applied, so the run is Stopped and the head is not recorded.
TEST_F(EngineTest, StopOutsideATransferLeavesTheHeadUnrecorded) {
  const struct {
    const char* name;
    StopInsideSystem::At at;
  } cases[] = {
      {"while the running game is ended", StopInsideSystem::At::kEndingTheGame},
      {"while the new executable is marked", StopInsideSystem::At::kMarkingExecutable},
  };
  Tree tree;
  // The largest file is taken first.
  tree["main.exe"] = Content(200000, 1);
  for (int i = 0; i < 50; ++i) tree["data/" + std::to_string(i) + ".txt"] = Content(100, i);
  Publish("1", tree);

  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(Game());
    fs::create_directories(Game());
    StopInsideSystem system;
    system.at = test.at;
    system.processesToTerminate = 1;  // a game runs: the worker waits after ending it
    update::UpdateEngineSettings settings = Settings();
    settings.downloadThreads = 1;
    update::UpdateEngine engine(settings, system);
    system.engine = &engine;
    engine.Run();

    EXPECT_EQ(engine.progress().state, UpdateState::Stopped) << engine.failureReason();
    EXPECT_EQ(ReadInstalled(Game()).commit, "");
    EXPECT_LT(ReadTree(Game()).size(), tree.size());
    for (const auto& [path, content] : ReadTree(Game())) EXPECT_EQ(content, tree[path]) << path;
    EXPECT_TRUE(LeftoverFiles(Game()).empty());

    // The next start finds the rest missing and completes the installation.
    const auto next = RunEngine();
    ASSERT_EQ(next->progress().state, UpdateState::Finished) << next->failureReason();
    EXPECT_EQ(ReadTree(Game()), tree);
  }
}

}  // namespace
