// Blob hosts that fail, lie or crawl: the installation ends correct or the run ends Failed, and
// nothing unverified is ever left at a file's path.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine_test_support.h"

namespace {

using namespace engine_testing;
using devserver::FaultKind;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using update::UpdateState;
using namespace std::chrono_literals;

devserver::PathFault Fault(const std::string& path, FaultKind kind, std::uint64_t amount = 0,
                           std::uint32_t firstRequests = 0) {
  devserver::PathFault fault;
  fault.path = path;
  fault.fault.kind = kind;
  fault.fault.afterBytes = amount;
  fault.fault.bytesPerSecond = amount;
  fault.fault.firstRequests = firstRequests;
  fault.fault.seconds = amount;
  return fault;
}

// Other bytes with the same Adler-32: +1, -2, +1 on three neighbours keeps both of its sums.
std::string AdlerTwin(std::string bytes) {
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    if (at(i) < 255 && at(i + 1) >= 2 && at(i + 2) < 255) {
      bytes[i] = static_cast<char>(at(i) + 1);
      bytes[i + 1] = static_cast<char>(at(i + 1) - 2);
      bytes[i + 2] = static_cast<char>(at(i + 2) + 1);
      return bytes;
    }
  }
  ADD_FAILURE() << "no place for a twin";
  return bytes;
}

class DownloadFaultTest : public EngineTest {
 protected:
  // A plain file and a container of `size` random bytes, and a small file.
  Tree PublishPlainAndContainer(std::size_t size, std::uint32_t seed) {
    publish::PublishRule rule;
    rule.pattern = "*.res";
    rule.fileType = update::kFileContainer;
    Tree tree = {{"plain.bin", Content(size, seed)},
                 {"box.res", Content(size, seed + 1)},
                 {"fine.txt", "fine"}};
    Publish("1", tree, {rule});
    return tree;
  }

  void ResetGame() {
    fs::remove_all(Game());
    fs::create_directories(Game());
  }
};

TEST_F(DownloadFaultTest, MissingBlobFailsItsItemInEveryPass) {
  const Tree v1 = {{"a.txt", "a"}, {"b.bin", "old b"}, {"c.txt", "c"}};
  const auto c1 = Publish("1", v1);
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);

  Tree v2 = v1;
  v2["b.bin"] = Content(5000, 1);
  v2["d.txt"] = "d";
  Publish("2", v2);
  const std::string blob = BlobRequestPath(Md5Hex(v2["b.bin"]));
  server().faults().Add(Fault(blob, FaultKind::kNotFound));

  const auto engine = RunEngine();

  EXPECT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_GE(server().CountRequests(blob), 6u);
  EXPECT_GE(engine->progress().filesFailed, 6u);
  EXPECT_EQ(engine->progress().filesUpdated, 1u);
  // The other files are applied; the failed one keeps its old, whole content.
  EXPECT_EQ(ReadTree(Game()),
            (Tree{{"a.txt", "a"}, {"b.bin", "old b"}, {"c.txt", "c"}, {"d.txt", "d"}}));
  EXPECT_EQ(ReadInstalled(Game()).commit, c1.commitHash);
  EXPECT_TRUE(LeftoverFiles(Game()).empty());
}

TEST_F(DownloadFaultTest, BlobThatDoesNotMatchItsRecordNeverReachesItsPath) {
  const std::string plain = Content(6000, 2);
  const std::string container = Content(6000, 3);
  publish::PublishRule rule;
  rule.pattern = "*.res";
  rule.fileType = update::kFileContainer;
  Publish("1", {{"plain.bin", plain}, {"box.res", container}, {"fine.txt", "fine"}}, {rule});
  const fs::path plainBlob = Repository() / BlobRequestPath(Md5Hex(plain)).substr(1);
  const fs::path containerBlob = Repository() / BlobRequestPath(Md5Hex(container)).substr(1);
  const std::string goodPlainBlob = ReadFileBytes(plainBlob);
  ASSERT_EQ(Adler32(AdlerTwin(plain)), Adler32(plain));

  struct Case {
    const char* name;
    std::string plainBlob;
    std::string containerBlob;
  };
  const Case cases[] = {
      {"other content", LzmaAlone(Content(6000, 9)), Content(6000, 9)},
      {"same Adler-32, other MD5", LzmaAlone(AdlerTwin(plain)), AdlerTwin(container)},
      {"cut short", goodPlainBlob.substr(0, goodPlainBlob.size() / 2),
       container.substr(0, container.size() / 2)},
      {"not a blob at all", "<html>gone</html>", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ResetGame();
    WriteFileBytes(plainBlob, test.plainBlob);
    WriteFileBytes(containerBlob, test.containerBlob);

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_EQ(ReadTree(Game()), (Tree{{"fine.txt", "fine"}}));
    EXPECT_TRUE(LeftoverFiles(Game()).empty());
    EXPECT_FALSE(fs::exists(Game() / "update.ini"));
  }
}

// Each check fails the item on its own: an MD5 that names neither form, or the right MD5 with a
// wrong Adler-32.
TEST_F(DownloadFaultTest, RecordThatTheContentDoesNotMatchFails) {
  const std::vector<std::pair<const char*, std::vector<TestRecord>>> cases = {
      {"MD5 of neither form",
       {{.clientFileName = "plain", .content = "p", .md5 = std::string(32, 'a')},
        {.clientFileName = "box.res", .content = "b", .fileType = 2, .md5 = std::string(32, 'b')}}},
      {"wrong Adler-32",
       {{.clientFileName = "plain", .content = "p", .adler32 = 12345},
        {.clientFileName = "box.res", .content = "b", .fileType = 2, .adler32 = 12345}}},
  };
  for (const auto& [name, records] : cases) {
    SCOPED_TRACE(name);
    ResetGame();
    fs::remove_all(Repository());
    HandRepository repository(Repository());
    repository.WriteFullTree("c1", records);
    repository.WriteHead("c1", "1");

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_EQ(ReadTree(Game()), Tree{});
  }
}

// A host that sends the right blob and then zeros without end: each attempt ends as soon as the
// body passes what the record gives (or the decoder meets bytes after its stream), and the run
// ends by itself instead of downloading until someone stops it.
TEST_F(DownloadFaultTest, BlobHostThatSendsOnAfterTheBlobIsNotFollowed) {
  const Tree tree = PublishPlainAndContainer(100000, 11);
  std::map<std::string, std::uint64_t> blobSizes;  // request path -> size
  for (const char* name : {"plain.bin", "box.res"}) {
    const std::string path = BlobRequestPath(Md5Hex(tree.at(name)));
    blobSizes[path] = fs::file_size(Repository() / path.substr(1));
    server().faults().Add(Fault(path, FaultKind::kEndless));
  }

  update::UpdateEngine engine(Settings(), system_);
  std::promise<void> ended;
  std::thread worker([&] {
    engine.Run();
    ended.set_value();
  });
  const bool endedByItself =
      ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!endedByItself) engine.RequestStop();
  worker.join();

  ASSERT_TRUE(endedByItself) << "still downloading after 30 s";
  EXPECT_EQ(engine.progress().state, UpdateState::Failed);
  EXPECT_EQ(ReadTree(Game()), (Tree{{"fine.txt", "fine"}}));
  EXPECT_TRUE(LeftoverFiles(Game()).empty());
  // Each pass tried both blobs, and no attempt took more than its blob holds.
  std::uint64_t most = 100;  // fine.txt's blob
  for (const auto& [path, size] : blobSizes) {
    const std::size_t attempts = server().CountRequests(path);
    EXPECT_GE(attempts, static_cast<std::size_t>(Settings().passLimit)) << path;
    most += attempts * size;
  }
  EXPECT_LE(engine.progress().bytesDownloaded, most);
}

// Blobs that fail their checksums twice before they arrive right: every attempt takes the whole
// blob again, and the bytes still never pass the total they are counted against.
TEST_F(DownloadFaultTest, RetriedBlobsNeverTakeTheProgressPastItsTotal) {
  const Tree tree = PublishPlainAndContainer(300000, 13);
  for (const char* name : {"plain.bin", "box.res"}) {
    // Near the end: nearly all of the body arrives before its decode or its checksum fails.
    const std::string path = BlobRequestPath(Md5Hex(tree.at(name)));
    const std::uint64_t size = fs::file_size(Repository() / path.substr(1));
    server().faults().Add(Fault(path, FaultKind::kCorrupt, size - 64, 2));
  }

  update::UpdateEngine engine(Settings(), system_);
  std::atomic<bool> ended{false};
  double mostPercent = 0;
  std::thread watcher([&] {
    while (!ended) {
      // In the order the UI reads them.
      const std::uint64_t done = engine.progress().bytesDownloaded;
      const std::uint64_t total = engine.progress().bytesToDownload;
      if (total > 0) mostPercent = std::max(mostPercent, 100.0 * done / total);
      std::this_thread::yield();
    }
  });
  engine.Run();
  ended = true;
  watcher.join();

  ASSERT_EQ(engine.progress().state, UpdateState::Finished) << engine.failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  for (const char* name : {"plain.bin", "box.res"}) {
    EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(tree.at(name)))), 3u) << name;
  }
  EXPECT_LE(mostPercent, 100.0);
  // The total grew by the bytes of the attempts that failed, and all of them came.
  EXPECT_EQ(engine.progress().bytesDownloaded, engine.progress().bytesToDownload);
  EXPECT_GT(engine.progress().bytesToDownload, 2 * 2 * 290000u);
}

TEST_F(DownloadFaultTest, InterruptedTransfersEndInACorrectInstallation) {
  const Tree tree = {{"big.bin", Content(150000, 4)},
                     {"text.txt", Content(120000, 5, true)},
                     {"small.txt", "small"}};
  Publish("1", tree);
  const std::string big = BlobRequestPath(Md5Hex(tree.at("big.bin")));
  const std::string text = BlobRequestPath(Md5Hex(tree.at("text.txt")));

  struct Case {
    const char* name;
    std::vector<devserver::PathFault> faults;
    bool resumes;  // the next request continues where the data ended
  };
  const Case cases[] = {
      {"stall",
       {Fault(big, FaultKind::kStall, 40000, 1), Fault(text, FaultKind::kStall, 400, 1)},
       true},
      {"stall, then a server that ignores ranges",
       {Fault(big, FaultKind::kStall, 40000, 1), Fault(big, FaultKind::kIgnoreRange)},
       true},
      // A connection that ends early keeps what arrived: the next request asks for the rest.
      {"cut", {Fault(big, FaultKind::kCut, 40000, 1), Fault(text, FaultKind::kCut, 10, 1)}, true},
      {"reset",
       {Fault(big, FaultKind::kReset, 40000, 1), Fault(text, FaultKind::kReset, 10, 1)},
       true},
      {"drip",
       {Fault(big, FaultKind::kDrip, 200000), Fault(text, FaultKind::kDrip, 100000)},
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ResetGame();
    server().faults().Clear();
    server().faults().Add(test.faults);

    const auto engine = RunEngine();

    ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
    EXPECT_EQ(ReadTree(Game()), tree);
    EXPECT_TRUE(LeftoverFiles(Game()).empty());
    const auto requests = server().faults().Requests(big);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().range, "");
    if (test.resumes) {
      ASSERT_GE(requests.size(), 2u);
      EXPECT_EQ(requests[1].range, "bytes=40000-");
    } else {
      // Every attempt writes its file from the start, so it asks for the whole blob.
      for (const auto& request : requests) EXPECT_EQ(request.range, "");
    }
  }
}

// A host that drops every connection after 8 MB still delivers a 20 MB blob in one run: each
// attempt continues where the previous one ended instead of starting the blob over.
TEST_F(DownloadFaultTest, BlobLargerThanWhatOneConnectionCarriesArrivesPieceByPiece) {
  constexpr std::uint64_t kPerConnection = 8u << 20;
  // A container's blob is its content, so the 20 MB travel as they are.
  publish::PublishRule rule;
  rule.pattern = "*.res";
  rule.fileType = update::kFileContainer;
  const Tree tree = {{"world.res", Content(20u << 20, 6)}, {"small.txt", "small"}};
  Publish("1", tree, {rule});
  const std::string path = BlobRequestPath(Md5Hex(tree.at("world.res")));

  for (const FaultKind kind : {FaultKind::kCut, FaultKind::kReset}) {
    SCOPED_TRACE(std::string(devserver::FaultKindName(kind)));
    ResetGame();
    server().faults().Clear();
    server().faults().Add(Fault(path, kind, kPerConnection));

    const auto engine = RunEngine();

    ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
    EXPECT_EQ(ReadTree(Game()), tree);
    EXPECT_TRUE(LeftoverFiles(Game()).empty());
    std::vector<std::string> ranges;
    for (const auto& request : server().faults().Requests(path)) ranges.push_back(request.range);
    if (kind == FaultKind::kCut) {
      EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=8388608-", "bytes=16777216-"}));
    } else {
      // A reset throws away what was still under way, so each piece ends a little earlier;
      // still every request continues further on than the one before.
      ASSERT_GE(ranges.size(), 3u);
      EXPECT_EQ(ranges[0], "");
      std::uint64_t previous = 0;
      for (std::size_t i = 1; i < ranges.size(); ++i) {
        ASSERT_EQ(ranges[i].rfind("bytes=", 0), 0u) << ranges[i];
        const std::uint64_t offset = std::stoull(ranges[i].substr(6));
        EXPECT_GT(offset, previous) << ranges[i];
        previous = offset;
      }
    }
  }
}

// Hosts that are there but turned the launcher away for a while (429 from the document host, 503
// from the blob host, each asking for a second): both are waited out, the run finishes, and its
// log counts the busy answers apart from hosts out of reach.
TEST_F(DownloadFaultTest, BusyHostsAreWaitedOutAndCountedApart) {
  const Tree tree = {{"a.txt", "a"}, {"big.bin", Content(200000, 4)}};
  Publish("1", tree);
  const std::string blob = BlobRequestPath(Md5Hex(tree.at("big.bin")));
  server().faults().Add(Fault("/commit_head.json", FaultKind::kTooManyRequests, 0, 1));
  server().faults().Add(Fault("/commit_head.json", FaultKind::kRetryAfter, 1, 1));
  server().faults().Add(Fault(blob, FaultKind::kUnavailable, 0, 1));
  server().faults().Add(Fault(blob, FaultKind::kRetryAfterDate, 2, 1));
  std::mutex mutex;
  std::vector<std::string> lines;
  base::SetLogSink([&](base::LogLevel level, std::string_view area, std::string_view text) {
    const std::lock_guard lock(mutex);
    lines.push_back(base::FormatLogLine(level, area, text));
  });

  const auto start = std::chrono::steady_clock::now();
  const auto engine = RunEngine();
  const auto took = std::chrono::steady_clock::now() - start;
  base::SetLogSink({});

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_GE(took, 2s);  // a second for the head, one or two for the blob's date
  EXPECT_EQ(engine->progress().downloadPass.load(), 1u);
  EXPECT_EQ(server().CountRequests("/commit_head.json"), 2u);
  EXPECT_EQ(server().CountRequests(blob), 2u);
  EXPECT_EQ(engine->retries().busy.load(), 2u);
  std::size_t busyLines = 0;
  std::size_t summaries = 0;
  for (const std::string& line : lines) {
    if (line.find("] 127.0.0.1:") != std::string::npos &&
        line.find(" is busy (HTTP ") != std::string::npos) {
      ++busyLines;
    }
    if (line ==
        "info [update] transfers tried again 2 times after a busy host (HTTP 429 or 503), 0 "
        "after a host out of reach, 0 after a connection cut inside a body") {
      ++summaries;
    }
  }
  EXPECT_EQ(busyLines, 2u);
  EXPECT_EQ(summaries, 1u);
}

// A blob host still busy when the transfer's window ends fails the pass; the next pass does not
// come before the host's Retry-After either.
TEST_F(DownloadFaultTest, NextPassWaitsForWhatTheBusyHostLastAsked) {
  const Tree tree = {{"a.bin", Content(3000, 5)}};
  Publish("1", tree);
  const std::string blob = BlobRequestPath(Md5Hex(tree.at("a.bin")));
  server().faults().Add(Fault(blob, FaultKind::kUnavailable, 0, 3));
  server().faults().Add(Fault(blob, FaultKind::kRetryAfter, 1, 3));
  update::UpdateEngineSettings settings = Settings();
  settings.network.retryWindow = 1500ms;  // the third answer comes as the window ends

  const auto start = std::chrono::steady_clock::now();
  const auto engine = RunEngine(std::move(settings));
  const auto took = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(engine->progress().downloadPass.load(), 2u);
  EXPECT_EQ(server().CountRequests(blob), 4u);
  // 1 s, the half second left of the window, then the third answer's second.
  EXPECT_GE(took, 2400ms);
  EXPECT_EQ(ReadTree(Game()), tree);
}

}  // namespace
