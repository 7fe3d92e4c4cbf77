// Launchers update from a repository that nginx serves with the hosting guide's configuration
// while the publisher writes the next version into the very folder nginx serves: every run must
// install the old head or the new one, whole, and none may fail because of the publish.
//
// PUBLISH_WHILE_UPDATING_ROUNDS=20 build/tests/tools/publish/publish_release_tests
//   --gtest_filter='PublishWhileUpdating*' runs twenty publishes instead of the three CI runs.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine_test_support.h"
#include "guide_hosting.h"
#include "support/nginx_process.h"

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;
using testing_support::NginxProcess;
using update::UpdateState;

constexpr int kLaunchers = 4;

int Rounds() {
  const char* text = std::getenv("PUBLISH_WHILE_UPDATING_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 3;
}

// Version `n` of a game: most files keep their content from one version to the next, every third
// changes, a large text gets a small edit (a patch), one file is new and the previous version's
// new file is gone.
Tree GameVersion(int n) {
  Tree tree;
  for (int i = 0; i < 30; ++i) {
    const int changedAt = n - ((n - i % 3) % 3 + 3) % 3;
    tree["data/file" + std::to_string(i) + ".bin"] =
        Content(2000 + 1500 * static_cast<std::size_t>(i),
                static_cast<std::uint32_t>(i * 1000 + changedAt));
  }
  std::string large = Content(300000, 7, true);
  large.replace(static_cast<std::size_t>(1000 * n), 8, "version" + std::to_string(n % 10));
  tree["data/large.txt"] = large;
  tree["notes/new-in-" + std::to_string(n) + ".txt"] = "added by version " + std::to_string(n);
  return tree;
}

struct Outcome {
  int round = 0;
  int launcher = 0;
  bool fresh = false;
  bool duringPublish = false;  // started before the publish had returned
  UpdateState state = UpdateState::Idle;
  std::string failure;
  int installedVersion = 0;  // the version whose files the installation holds; 0: none of them
  std::string commit;        // what update.ini names
  std::string version;
  bool leftovers = false;
};

class PublishWhileUpdatingTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!NginxProcess::Installed()) GTEST_SKIP() << NginxProcess::kProgram << " is absent";
    fs::create_directories(Repository());
    const base::Status started = hosting_.Start(temp_ / "hosting", Repository());
    ASSERT_TRUE(started) << started.error();
  }

  fs::path Repository() const { return temp_ / "repository"; }
  fs::path Installation(int launcher) const {
    return temp_ / ("launcher-" + std::to_string(launcher));
  }

  update::UpdateEngineSettings Settings(const fs::path& workDir) const {
    update::UpdateEngineSettings settings;
    settings.documentBaseUrl = hosting_.documentBaseUrl();
    settings.blobBaseUrl = hosting_.blobBaseUrl();
    settings.documentKey = std::string(kDocumentKey);
    settings.network.caBundle = hosting_.caFile();
    settings.network.retryWindow = 3s;
    settings.network.retryDelay = 20ms;
    settings.network.lowSpeedTime = 2s;
    settings.network.connectTimeout = 2s;
    settings.workDir = workDir;
    settings.downloadThreads = 2;
    settings.scanThreads = 1;
    settings.passInterval = 10ms;
    return settings;
  }

  publish::PublishSummary PublishVersion(int n) {
    const fs::path source = temp_ / ("source-" + std::to_string(n));
    WriteTree(source, versions_[static_cast<std::size_t>(n - 1)]);
    return PublishTree(source, Repository(), std::to_string(n));
  }

  // One launcher start: a fresh installation, or the one the launcher already has.
  Outcome Update(int round, int launcher, bool fresh) {
    Outcome outcome;
    outcome.round = round;
    outcome.launcher = launcher;
    outcome.fresh = fresh;
    const fs::path game = Installation(launcher);
    if (fresh) fs::remove_all(game);
    fs::create_directories(game);
    testing_support::FakeSystem system;
    update::UpdateEngine engine(Settings(game), system);
    engine.Run();
    outcome.state = engine.progress().state;
    outcome.failure = engine.failureReason();
    const Tree installed = ReadTree(game);
    for (int n = round; n >= round - 1 && n >= 1; --n) {
      if (installed == versions_[static_cast<std::size_t>(n - 1)]) outcome.installedVersion = n;
    }
    const InstalledState state = ReadInstalled(game);
    outcome.commit = state.commit;
    outcome.version = state.version;
    outcome.leftovers = !LeftoverFiles(game).empty();
    return outcome;
  }

  testing_support::TempDir temp_;
  publish_testing::GuideHosting hosting_;
  std::vector<Tree> versions_;  // version n at n - 1, made before any launcher runs
};

TEST_F(PublishWhileUpdatingTest, EveryRunInstallsTheOldHeadOrTheNewOneWhole) {
  const int rounds = Rounds();
  for (int n = 1; n <= rounds + 1; ++n) versions_.push_back(GameVersion(n));
  std::vector<std::string> commits = {PublishVersion(1).commitHash};
  for (int launcher = 0; launcher < kLaunchers; ++launcher) {
    ASSERT_EQ(Update(1, launcher, true).installedVersion, 1);
  }

  std::vector<Outcome> outcomes;
  std::mutex outcomesLock;
  // Fresh installs that read the old head and then the new tree.
  std::atomic<int> treeAhead{0};
  base::SetLogSink([&](base::LogLevel, std::string_view, std::string_view text) {
    if (text.starts_with("the full file tree is at commit ")) ++treeAhead;
  });
  for (int round = 2; round <= rounds + 1; ++round) {
    // The launchers start over and over until the publish is done, then once more.
    std::atomic<bool> published{false};
    std::vector<std::thread> launchers;
    for (int launcher = 0; launcher < kLaunchers; ++launcher) {
      launchers.emplace_back([&, launcher] {
        bool last = false;
        for (int run = 0; !last; ++run) {
          last = published;
          // Half the launchers install afresh every time (the tree), half walk the commits.
          Outcome outcome = Update(round, launcher, launcher % 2 == 0);
          outcome.duringPublish = !last;
          const std::lock_guard lock(outcomesLock);
          outcomes.push_back(std::move(outcome));
        }
      });
    }
    const publish::PublishSummary summary = PublishVersion(round);
    published = true;
    for (std::thread& thread : launchers) thread.join();
    if (!summary.published) base::SetLogSink({});
    ASSERT_TRUE(summary.published);
    commits.push_back(summary.commitHash);
    // Every file of the repository is under its final name.
    for (const auto& entry : fs::recursive_directory_iterator(Repository())) {
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
  }

  base::SetLogSink({});
  int old = 0;
  int renewed = 0;
  int during = 0;
  int renewedDuring = 0;
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE("round " + std::to_string(outcome.round) + ", launcher " +
                 std::to_string(outcome.launcher) + (outcome.fresh ? " (fresh)" : ""));
    ASSERT_EQ(outcome.state, UpdateState::Finished) << outcome.failure;
    ASSERT_TRUE(outcome.installedVersion == outcome.round - 1 ||
                outcome.installedVersion == outcome.round)
        << "the installation is neither version " << outcome.round - 1 << " nor " << outcome.round;
    EXPECT_EQ(outcome.version, std::to_string(outcome.installedVersion));
    EXPECT_EQ(outcome.commit, commits[static_cast<std::size_t>(outcome.installedVersion - 1)]);
    EXPECT_FALSE(outcome.leftovers);
    (outcome.installedVersion == outcome.round ? renewed : old) += 1;
    if (outcome.duringPublish) {
      ++during;
      if (outcome.installedVersion == outcome.round) ++renewedDuring;
    }
  }
  // Each launcher's last run came after the publish.
  EXPECT_GE(renewed, rounds * kLaunchers);
  std::cout << "publish while updating: " << rounds << " rounds, " << outcomes.size()
            << " launcher runs (" << during << " begun while the publisher wrote, " << renewedDuring
            << " of them already finding the new head, " << treeAhead.load()
            << " finding the new tree after the old head): " << old << " installed the old head, "
            << renewed << " the new one, 0 failed or mixed\n";
}

}  // namespace
