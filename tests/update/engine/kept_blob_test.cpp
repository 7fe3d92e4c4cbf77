// A large blob that a stop cuts keeps what it received in the work folder, and the next run asks
// the blob host only for the rest; whatever is kept but no longer named goes.

#include "update/kept_blob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine_test_support.h"

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;
using update::UpdateState;

constexpr char kWorkFolder[] = "80131f3b6d4445e89078e5104118a58b";

struct KeptCase {
  const char* name;
  std::size_t size;
  std::uint8_t fileType;
  std::uint64_t resumableBlobBytes;  // the engine's threshold
};

void PrintTo(const KeptCase& keptCase, std::ostream* out) { *out << keptCase.name; }

class KeptBlobTest : public EngineTest {
 protected:
  // Publishes big.bin (and a small file); returns the size of big.bin's blob.
  std::uint64_t PublishBig(const std::string& version, std::string content, std::uint8_t fileType) {
    tree_ = {{"big.bin", std::move(content)}, {"small.txt", "small " + version}};
    std::vector<publish::PublishRule> rules;
    if (fileType == update::kFileContainer) {
      publish::PublishRule rule;
      rule.pattern = "big.bin";
      rule.fileType = update::kFileContainer;
      rules.push_back(rule);
    }
    Publish(version, tree_, rules);
    bigBlob_ = BlobRequestPath(Md5Hex(tree_.at("big.bin")));
    return fs::file_size(Repository() / bigBlob_.substr(1));
  }

  // The blob host holds big.bin's blob silent after `bytes` of it.
  void StallBigBlobAfter(std::uint64_t bytes) {
    server().faults().Clear();
    devserver::PathFault stall;
    stall.path = bigBlob_;
    stall.fault.kind = devserver::FaultKind::kStall;
    stall.fault.afterBytes = bytes;
    server().faults().Add(stall);
  }

  // A plain big.bin of `size` bytes, stopped once the first MB of its blob arrived, with the engine
  // keeping blobs larger than `threshold`; the settings of the run.
  update::UpdateEngineSettings StopInTheFirstMegabyte(std::uint32_t seed, std::size_t size,
                                                      std::uint64_t threshold) {
    PublishBig("1", Content(size, seed), update::kFilePlain);
    StallBigBlobAfter(1u << 20);
    update::UpdateEngineSettings settings = Settings();
    settings.resumableBlobBytes = threshold;
    StopAfter(settings, 1u << 20);
    return settings;
  }

  // Runs an update until `bytes` of the download arrived, then stops it as closing the launcher
  // does.
  void StopAfter(update::UpdateEngineSettings settings, std::uint64_t bytes) {
    // Nothing but the stop ends the silent transfer.
    settings.network.lowSpeedTime = 60s;
    settings.network.retryWindow = 60s;
    update::UpdateEngine engine(settings, system_);
    auto run = std::async(std::launch::async, [&] { engine.Run(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (engine.progress().bytesDownloaded < bytes &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(engine.progress().bytesDownloaded, bytes);
    engine.RequestStop();
    run.get();
    EXPECT_EQ(engine.progress().state, UpdateState::Stopped) << engine.failureReason();
  }

  fs::path Kept(const std::string& suffix) const {
    return Game() / kWorkFolder / ("kept-" + Md5Hex(tree_.at("big.bin")) + suffix);
  }

  Tree tree_;
  std::string bigBlob_;
};

class KeptBlobCaseTest : public KeptBlobTest, public testing::WithParamInterface<KeptCase> {};

TEST_P(KeptBlobCaseTest, NextRunFetchesOnlyTheRest) {
  const KeptCase& test = GetParam();
  const std::uint64_t blobSize = PublishBig("1", Content(test.size, 5), test.fileType);
  ASSERT_GT(blobSize, test.resumableBlobBytes);
  const std::uint64_t cut = blobSize * 2 / 5;
  StallBigBlobAfter(cut);

  update::UpdateEngineSettings settings = Settings();
  settings.resumableBlobBytes = test.resumableBlobBytes;
  StopAfter(settings, cut);
  EXPECT_FALSE(fs::exists(Game() / "big.bin"));
  EXPECT_EQ(ReadInstalled(Game()).commit, "");
  ASSERT_TRUE(fs::exists(Kept(".record")));
  EXPECT_EQ(fs::file_size(Kept(".blob")), cut);

  server().faults().Clear();
  server().ClearRequests();
  const auto next = RunEngine(settings);
  ASSERT_EQ(next->progress().state, UpdateState::Finished) << next->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree_);
  EXPECT_EQ(server().RangesAsked(bigBlob_),
            std::vector<std::string>{"bytes=" + std::to_string(cut) + "-"});
  // The kept bytes count as done: the bar ends full, not past it.
  EXPECT_EQ(next->progress().bytesDownloaded, next->progress().bytesToDownload);
  EXPECT_FALSE(fs::exists(Game() / kWorkFolder));
}

INSTANTIATE_TEST_SUITE_P(
    Blobs, KeptBlobCaseTest,
    testing::Values(
        // The size the launcher keeps by default; a container's blob is the file itself, so that
        // 100 MB are published and served in moments.
        KeptCase{"Container100MB", 100u << 20, update::kFileContainer, 64u << 20},
        // Decoded as it arrives: the kept blob is decoded again before the rest is asked for.
        KeptCase{"PlainFile", 3u << 20, update::kFilePlain, 1u << 20}),
    [](const testing::TestParamInfo<KeptCase>& param) { return param.param.name; });

// A blob at most as large as the threshold is not kept: the next run fetches it whole.
TEST_F(KeptBlobTest, SmallBlobIsNotKept) {
  const update::UpdateEngineSettings settings = StopInTheFirstMegabyte(6, 2u << 20, 4u << 20);
  EXPECT_FALSE(fs::exists(Game() / kWorkFolder));

  server().faults().Clear();
  server().ClearRequests();
  const auto next = RunEngine(settings);
  ASSERT_EQ(next->progress().state, UpdateState::Finished) << next->failureReason();
  EXPECT_EQ(server().RangesAsked(bigBlob_), std::vector<std::string>{""});
}

// The repository moved on: the kept blob names a file that no record names any more. It goes, with
// everything else in the work folder, and the new blob is fetched whole.
TEST_F(KeptBlobTest, BlobNoLongerNamedIsClearedWithTheRest) {
  const update::UpdateEngineSettings settings = StopInTheFirstMegabyte(7, 3u << 20, 1u << 20);
  const fs::path oldKept = Kept(".blob");
  ASSERT_TRUE(fs::exists(oldKept));
  testing_support::WriteFileBytes(Game() / kWorkFolder / "9.decoded", "left by a crash");

  PublishBig("2", Content(3u << 20, 8), update::kFilePlain);
  server().faults().Clear();
  server().ClearRequests();
  const auto next = RunEngine(settings);
  ASSERT_EQ(next->progress().state, UpdateState::Finished) << next->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree_);
  EXPECT_EQ(server().RangesAsked(bigBlob_), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(Game() / kWorkFolder));
}

// Two files of the same content share one blob: downloaded side by side, only one of them takes
// the blob's kept place, and both are installed whole.
TEST_F(KeptBlobTest, FilesSharingALargeBlobAreDownloadedApart) {
  const std::string content = Content(3u << 20, 9);
  const Tree tree = {{"one.res", content}, {"two.res", content}};
  publish::PublishRule rule;
  rule.pattern = "*.res";
  rule.fileType = update::kFileContainer;
  Publish("1", tree, {rule});
  const std::string blob = BlobRequestPath(Md5Hex(content));
  // Both transfers are under way at once.
  devserver::PathFault slow;
  slow.path = blob;
  slow.fault.kind = devserver::FaultKind::kDrip;
  slow.fault.bytesPerSecond = 8u << 20;
  server().faults().Add(slow);
  update::UpdateEngineSettings settings = Settings();
  settings.resumableBlobBytes = 1u << 20;
  settings.downloadThreads = 2;
  const auto engine = RunEngine(settings);
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_EQ(engine->progress().filesFailed, 0u);
  EXPECT_EQ(server().CountRequests(blob), 2u);
}

// Only a record that names exactly the blob asked for, with fewer bytes than it holds and no more
// than were stored, is taken up; anything else is removed.
TEST(AdoptKeptBlob, TakesUpOnlyARecordOfTheSameBlob) {
  testing_support::TempDir dir;
  const update::KeptBlobFiles files{dir / "kept.blob", dir / "kept.record"};
  const update::KeptBlob wanted{"http://blobs.test/blobs/ab/ab.jpg", 1000,
                                "0123456789abcdef0123456789abcdef", 0};
  const struct {
    const char* name;
    update::KeptBlob record;
    std::size_t stored;
    std::uint64_t adopted;
  } cases[] = {
      {"same blob", {wanted.url, 1000, wanted.md5, 400}, 400, 400},
      {"md5 in capitals", {wanted.url, 1000, "0123456789ABCDEF0123456789ABCDEF", 400}, 400, 400},
      {"more stored than recorded", {wanted.url, 1000, wanted.md5, 400}, 450, 400},
      {"other url", {"http://other.test/blobs/ab/ab.jpg", 1000, wanted.md5, 400}, 400, 0},
      {"other size", {wanted.url, 999, wanted.md5, 400}, 400, 0},
      {"other md5", {wanted.url, 1000, "f123456789abcdef0123456789abcdef", 400}, 400, 0},
      {"fewer stored than recorded", {wanted.url, 1000, wanted.md5, 400}, 300, 0},
      {"nothing received", {wanted.url, 1000, wanted.md5, 0}, 0, 0},
      {"all of it", {wanted.url, 1000, wanted.md5, 1000}, 1000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::WriteFileBytes(files.bytes, std::string(c.stored, 'b'));
    ASSERT_TRUE(update::WriteKeptRecord(files, c.record));
    EXPECT_EQ(update::AdoptKeptBlob(files, wanted), c.adopted);
    EXPECT_FALSE(fs::exists(files.record));
    EXPECT_EQ(fs::exists(files.bytes), c.adopted > 0);
    if (c.adopted > 0) {
      EXPECT_EQ(fs::file_size(files.bytes), c.adopted);
    }
  }
  // A record that is not one: removed, bytes and all.
  testing_support::WriteFileBytes(files.bytes, std::string(400, 'b'));
  testing_support::WriteFileBytes(files.record, "[[[");
  EXPECT_EQ(update::AdoptKeptBlob(files, wanted), 0u);
  EXPECT_FALSE(fs::exists(files.bytes));
}

}  // namespace
