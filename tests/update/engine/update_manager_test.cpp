/*
 * Runs UpdateManager against the fixture's local server and game directory, with the engine
 * working in the background while the test thread plays the UI. Each test publishes a tree,
 * throttles its large blobs so the download lasts long enough to observe, starts the manager and
 * polls the engine's shared progress until a deadline. The outcome is then checked on disk: the
 * files in the game directory and the recorded commit. Faults and settings must be in place before
 * the manager that uses them is started.
 */
#include "update/update_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include "engine_test_support.h"

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;
using update::UpdateManager;
using update::UpdateProgress;
using update::UpdateState;

class UpdateManagerTest : public EngineTest {};

TEST_F(UpdateManagerTest, UiThreadPollsTheWorkerUntilTheUpdateEnds) {
  const Tree tree = {{"big.bin", Content(400000, 1)}, {"a.txt", "a"}};
  const auto published = Publish("7.1", tree);
  // A slow blob keeps the download going while the UI thread asks for the statistics.
  devserver::PathFault slow;
  slow.path = BlobRequestPath(Md5Hex(tree.at("big.bin")));
  slow.fault.kind = devserver::FaultKind::kDrip;
  // At this rate 400000 bytes take about half a second if sent at full size, which leaves room for
  // many 2 ms polls.
  slow.fault.bytesPerSecond = 800000;
  server().faults().Add(slow);

  UpdateManager manager(Settings(), system_);
  // Before Start there is no engine, yet sampling the transfer must already work and report zero,
  // since a UI may ask at any time.
  EXPECT_EQ(manager.engine(), nullptr);
  EXPECT_EQ(manager.SampleTransfer().bytesPerSecond, 0);
  manager.Start();
  ASSERT_NE(manager.engine(), nullptr);

  std::set<UpdateState> seen;
  // Starting from Idle keeps Idle out of the seen set; only changes away from it are recorded.
  UpdateState lastState = UpdateState::Idle;
  double fastest = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const UpdateState state = manager.engine()->progress().state;
    if (state != lastState) {
      lastState = state;
      seen.insert(state);
      // Relies on the declared order of the states: past CheckingVersion the head version must be
      // known. Failed sorts last but can follow a failed version check, so it is left out.
      if (state > UpdateState::CheckingVersion && state != UpdateState::Failed) {
        EXPECT_EQ(manager.engine()->headVersion(), "7.1");
      }
    }
    if (state == UpdateState::Downloading) {
      // The highest sample is kept because a single one may fall before any bytes have arrived.
      fastest = std::max(fastest, manager.SampleTransfer().bytesPerSecond);
    }
    if (state == UpdateState::Finished || state == UpdateState::Failed) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(2ms);
  }

  EXPECT_EQ(manager.engine()->progress().state, UpdateState::Finished);
  EXPECT_TRUE(seen.count(UpdateState::Downloading));
  EXPECT_GT(fastest, 0);
  EXPECT_FALSE(manager.engine()->launcherReplaced());
  EXPECT_EQ(ReadTree(Game()), tree);
  // Finished is published only once the installed commit is on disk.
  EXPECT_EQ(ReadInstalled(Game()).commit, published.commitHash);
}

// The launcher ends by destroying the manager: the update stops at its next safe point instead of
// going on invisibly, and the next start completes it.
TEST_F(UpdateManagerTest, DestructorStopsTheRunAndWaitsForIt) {
  const Tree tree = {{"a.txt", "a"}, {"big.bin", Content(1 << 20, 2)}};
  const auto published = Publish("1", tree);
  devserver::PathFault slow;
  slow.path = BlobRequestPath(Md5Hex(tree.at("big.bin")));
  slow.fault.kind = devserver::FaultKind::kDrip;
  // 1 MiB at 32 KiB/s would need about 32 seconds, so a destructor returning within 2 seconds
  // cannot have waited for the whole download.
  slow.fault.bytesPerSecond = 32 << 10;
  server().faults().Add(slow);

  // The optional lets the test destroy the manager at a chosen moment and time it.
  std::optional<UpdateManager> manager;
  manager.emplace(Settings(), system_);
  manager->Start();
  manager->Start();  // ignored: the engine runs once
  const auto downloading = std::chrono::steady_clock::now() + 20s;
  // Waiting for the first bytes makes sure the stop lands in the middle of a transfer, not before
  // it.
  while (manager->engine()->progress().bytesDownloaded == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), downloading);
    std::this_thread::sleep_for(5ms);
  }
  const auto start = std::chrono::steady_clock::now();
  manager.reset();
  const auto destruction = std::chrono::steady_clock::now() - start;

  EXPECT_LT(destruction, 2s);
  // An interrupted run must leave neither the file under its final name nor a recorded commit.
  EXPECT_FALSE(fs::exists(Game() / "big.bin"));
  EXPECT_EQ(ReadInstalled(Game()).commit, "");

  // Without this the second run would be throttled too.
  server().faults().Clear();
  UpdateManager next(Settings(), system_);
  next.Start();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Failed comes after Finished in the enum, so the loop ends on either one and the check below
  // tells them apart.
  while (next.engine()->progress().state < UpdateState::Finished) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(next.engine()->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_EQ(ReadInstalled(Game()).commit, published.commitHash);
}

// The player's pause holds every transfer where it is for longer than the low-speed abort and
// the retry window would allow; resumed, the update completes over the same requests.
TEST_F(UpdateManagerTest, PausedDownloadTakesNothingAndGoesOnOverTheSameRequests) {
  const Tree tree = {{"one.bin", Content(600000, 3)}, {"two.bin", Content(600000, 4)}};
  const auto published = Publish("2", tree);
  for (const auto& [name, content] : tree) {
    devserver::PathFault slow;
    slow.path = BlobRequestPath(Md5Hex(content));
    slow.fault.kind = devserver::FaultKind::kDrip;
    slow.fault.bytesPerSecond = 400000;
    server().faults().Add(slow);
  }
  update::UpdateEngineSettings settings = Settings();
  // Shorter than the pause of 0.3 + 2.5 seconds below, so a retry clock that kept running while
  // paused would expire.
  settings.network.retryWindow = 1s;
  UpdateManager manager(settings, system_);
  manager.Start();
  // A live view into the engine, valid only while the manager exists; each read sees the worker's
  // latest values.
  const UpdateProgress& progress = manager.engine()->progress();
  const auto downloading = std::chrono::steady_clock::now() + 20s;
  while (progress.bytesDownloaded < 100000) {
    ASSERT_LT(std::chrono::steady_clock::now(), downloading);
    std::this_thread::sleep_for(5ms);
  }
  manager.Pause();
  EXPECT_TRUE(manager.paused());
  std::this_thread::sleep_for(300ms);  // pieces already past the check land
  const std::uint64_t held = progress.bytesDownloaded;
  // At 400000 bytes per second a 600000-byte blob needs about 1.5 seconds, so an unpaused transfer
  // would clearly advance in this time.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(progress.bytesDownloaded, held);
  EXPECT_EQ(progress.state, UpdateState::Downloading);
  EXPECT_EQ(manager.SampleTransfer().bytesPerSecond, 0);
  EXPECT_FALSE(manager.transferFigures().secondsLeft);
  EXPECT_EQ(progress.filesFailed, 0u);

  manager.Resume();
  EXPECT_FALSE(manager.paused());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (progress.state < UpdateState::Finished) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(progress.state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_EQ(ReadInstalled(Game()).commit, published.commitHash);
  for (const auto& [name, content] : tree) {
    // A transfer dropped during the pause and fetched again would count two requests for its blob.
    EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(content))), 1u) << name;
  }
}

}  // namespace
