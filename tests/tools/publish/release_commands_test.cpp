// The publisher's release commands (dry run, exclusions, restore, collection) through the publish
// program, and the update engine installing from what they leave, as a player's launcher would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "publish/blob_store.h"
#include "publish_program.h"
#include "support/temp_dir.h"
#include "update/format/repository.h"

extern char** environ;

namespace {

using namespace engine_testing;
using publish_testing::ProgramOutcome;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using update::UpdateState;

// Version `v` of a large game file, with patches from each version before.
std::string Archive(int v) { return EditedVersion(Content(400'000, 42), v, 30'000); }

// A file that changes every version, one added in version 2, one deleted in version 3.
Tree GameVersion(int v) {
  Tree tree = {{"data/archive.pak", Archive(v)},
               {"data/common.bin", Content(20'000, 7)},
               {"version.txt", "version " + std::to_string(v)}};
  if (v >= 2) tree["data/added in 2.txt"] = Content(3'000, 9, true);
  if (v < 3) tree["data/dropped in 3.bin"] = Content(5'000, 11);
  return tree;
}

// Every entry under `root`, directories included: what "writes nothing" is measured by.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    entries[path] = entry.is_directory() ? "<directory>" : ReadFileBytes(entry.path());
  }
  return entries;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ReleaseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    WriteFileBytes(SettingsFile(), publish_testing::SettingsWithKey(std::string(kDocumentKey)));
  }

  fs::path SettingsFile() const { return temp_ / "settings.json"; }

  // Signed, as the engine's checks want it, except for a collection, which writes no document.
  ProgramOutcome Program(std::vector<std::string> arguments) {
    if (std::find(arguments.begin(), arguments.end(), "--collect") == arguments.end()) {
      arguments.insert(arguments.end(), {"--signing-key", SigningKeyFile().string()});
    }
    arguments.insert(arguments.end(),
                     {"--output", Repository().string(), "--settings", SettingsFile().string()});
    return publish_testing::RunPublishProgram(arguments, temp_.path());
  }

  // Writes version `v` of the game and runs the program on it.
  ProgramOutcome PublishVersion(int v, const Tree& tree, std::vector<std::string> extra = {}) {
    const std::string version = std::to_string(v);
    fs::remove_all(Source(version));
    WriteTree(Source(version), tree);
    std::vector<std::string> arguments = {
        "--input", Source(version).string(), "--version", version, "--jobs", "2", "--preset",
        "1",       "--without-launcher"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Program(arguments);
  }
  void PublishVersions(int from, int to) {
    for (int v = from; v <= to; ++v) {
      const auto outcome = PublishVersion(v, GameVersion(v));
      ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
      commits_[v] = ReadHead().head;
    }
  }

  update::CommitHead ReadHead() const {
    const crypto::CBlowFish cipher{std::string(kDocumentKey)};
    auto text = update::DecodeDocument(ReadFileBytes(Repository() / "commit_head.json"), cipher);
    auto head = text ? update::ParseCommitHead(*text)
                     : base::Result<update::CommitHead>(base::Fail(text.error()));
    EXPECT_TRUE(head) << head.error();
    return head ? *head : update::CommitHead{};
  }

  // Brings the installation in `dir` to the head; the bytes it downloaded.
  std::uint64_t Update(const fs::path& dir) {
    fs::create_directories(dir);
    const auto engine = RunEngine(TestSettings(server(), dir));
    EXPECT_EQ(engine->progress().state, UpdateState::Finished) << dir;
    EXPECT_EQ(ReadInstalled(dir).commit, ReadHead().head) << dir;
    return engine->progress().bytesDownloaded.load();
  }

  fs::path Player(const std::string& name) const { return temp_ / ("player-" + name); }
  fs::path BlobOf(const std::string& content) const {
    return publish::BlobPath(Repository(), Md5Hex(content));
  }

  std::map<int, std::string> commits_;
};

TEST_F(ReleaseTest, ADryRunWritesNothingAndForetellsWhatEachPlayerDownloads) {
  // A first publish: not even the output directory is made.
  WriteTree(Source("1"), GameVersion(1));
  const fs::path absent = temp_ / "absent";
  const auto first = publish_testing::RunPublishProgram(
      {"--input", Source("1").string(), "--output", absent.string(), "--settings",
       SettingsFile().string(), "--version", "1", "--without-launcher", "--dry-run"},
      temp_.path());
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(Contains(first.out, "the first commit")) << first.out;
  EXPECT_FALSE(fs::exists(absent));

  // Players who installed versions 1, 2 and 3 when each was the newest.
  for (int v = 1; v <= 3; ++v) {
    PublishVersions(v, v);
    Update(Player(std::to_string(v)));
  }
  const auto before = Snapshot(Repository());
  const auto dry = PublishVersion(4, GameVersion(4), {"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(Snapshot(Repository()), before) << dry.out;
  for (const char* line :
       {"Dry run: nothing was written.", "changed   data/archive.pak", "changed   version.txt",
        "to upload: 2 blobs", "a new player downloads", "a player 1 version behind (3)",
        "a player 2 versions behind (2)", "a player 3 versions behind (1)"}) {
    EXPECT_TRUE(Contains(dry.out, line)) << line << " missing from\n" << dry.out;
  }

  // The same figures exactly, from the library the program runs.
  publish::PublishOptions options;
  options.input = Source("4");
  options.output = Repository();
  options.documentKey = std::string(kDocumentKey);
  options.signingKey = SigningKey();
  options.version = "4";
  options.preset = 1;
  options.withoutLauncher = true;
  options.dryRun = true;
  const auto predicted = publish::Publish(options);
  ASSERT_TRUE(predicted) << predicted.error();
  ASSERT_EQ(predicted->downloads.size(), 4u);
  EXPECT_FALSE(predicted->published);
  EXPECT_EQ(Snapshot(Repository()), before);

  const auto real = PublishVersion(4, GameVersion(4));
  ASSERT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(ReadHead().head, predicted->commitHash);
  // What appeared is what the dry run said would have to be uploaded, and the documents.
  std::uint64_t uploaded = 0;
  for (const auto& [path, content] : Snapshot(Repository())) {
    if (before.count(path) == 0 && path.rfind("blobs/", 0) == 0 && content != "<directory>") {
      uploaded += content.size();
    }
  }
  EXPECT_EQ(uploaded, predicted->blobBytesWritten + predicted->patchBytesWritten);

  // Each player downloads what was foretold for them, patches included.
  EXPECT_GT(predicted->downloads[1].patches, 0u);
  for (int behind = 1; behind <= 3; ++behind) {
    const auto& estimate = predicted->downloads[behind];
    EXPECT_EQ(estimate.versionsBehind, static_cast<unsigned>(behind));
    EXPECT_EQ(Update(Player(std::to_string(4 - behind))), estimate.bytes) << behind << " behind";
    EXPECT_EQ(ReadTree(Player(std::to_string(4 - behind))), GameVersion(4));
  }
  EXPECT_EQ(Update(Player("new")), predicted->downloads[0].bytes);
}

TEST_F(ReleaseTest, AFileTheRulesLeaveOutNeverReachesAPlayer) {
  WriteFileBytes(temp_ / "rules.json", R"([
    {"pattern": "**/*.pdb", "exclude": true},
    {"pattern": "saves/**", "exclude": true},
    {"pattern": "saves/defaults.cfg", "exclude": false},
    {"pattern": "logs/**", "exclude": true}
  ])");
  Tree game = GameVersion(1);
  game["bin/game.pdb"] = "debug symbols";
  game["saves/slot 1.sav"] = "a player's save";
  game["saves/defaults.cfg"] = "difficulty=normal";
  WriteTree(Source("1"), game);
  // Left out before it is looked at: a link the publisher refuses otherwise.
  fs::create_directories(Source("1") / "logs");
  fs::create_symlink("../saves/slot 1.sav", Source("1") / "logs" / "latest");

  const std::vector<std::string> rules = {"--rules", (temp_ / "rules.json").string()};
  const std::vector<std::string> publish = {
      "--input", Source("1").string(), "--version", "1", "--without-launcher", rules[0], rules[1]};
  auto arguments = publish;
  arguments.push_back("--dry-run");
  const auto dry = Program(arguments);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_TRUE(Contains(dry.out, "3 left out by the rules")) << dry.out;
  for (const char* path : {"bin/game.pdb", "logs/latest", "saves/slot 1.sav"}) {
    EXPECT_TRUE(Contains(dry.out, "left out  " + std::string(path) + "\n")) << dry.out;
  }
  EXPECT_FALSE(Contains(dry.out, "saves/defaults.cfg")) << dry.out;

  const auto published = Program(publish);
  ASSERT_EQ(published.exitCode, 0) << published.err;
  Update(Player("fresh"));
  Tree expected = game;
  expected.erase("bin/game.pdb");
  expected.erase("saves/slot 1.sav");
  EXPECT_EQ(ReadTree(Player("fresh")), expected);

  // A file published before and left out now is deleted on the players' machines, as any file
  // the game no longer has; the publisher says so.
  WriteFileBytes(temp_ / "rules.json", R"([{"pattern": "data/common.bin", "exclude": true}])");
  const auto second = PublishVersion(2, GameVersion(1), rules);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(Contains(second.err, "data/common.bin is left out by the rules but was published"))
      << second.err;
  Update(Player("fresh"));
  EXPECT_FALSE(fs::exists(Player("fresh") / "data" / "common.bin"));
}

TEST_F(ReleaseTest, ARestoredCommitInstallsByteForByteAsTheOldOne) {
  PublishVersions(1, 1);
  Update(Player("at 1"));
  PublishVersions(2, 3);
  Update(Player("current"));
  ASSERT_EQ(ReadTree(Player("current")), GameVersion(3));

  // Named by its version text; the game directories are gone.
  for (int v = 1; v <= 3; ++v) fs::remove_all(Source(std::to_string(v)));
  const auto restored = Program({"--restore", "1"});
  ASSERT_EQ(restored.exitCode, 0) << restored.err;
  EXPECT_TRUE(Contains(restored.out, "with the files of commit " + commits_[1])) << restored.out;
  const auto head = ReadHead();
  EXPECT_EQ(head.version, "1");
  EXPECT_NE(head.head, commits_[1]);
  // Nothing leaves the chain: the new commit follows the one it undoes.
  for (int v = 1; v <= 3; ++v) {
    EXPECT_TRUE(fs::exists(Repository() / ("commit_" + commits_[v] + ".json"))) << v;
  }
  const crypto::CBlowFish cipher{std::string(kDocumentKey)};
  auto commit = update::ParseCommitDocument(*update::DecodeDocument(
      ReadFileBytes(Repository() / ("commit_" + head.head + ".json")), cipher));
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(commit->parentCommitHash, commits_[3]);

  Update(Player("current"));
  EXPECT_EQ(ReadTree(Player("current")), ReadTree(Player("at 1")));

  const auto again = Program({"--restore", "1"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "already has the files")) << again.out;
  EXPECT_EQ(ReadHead().head, head.head);

  // Forward again, by a prefix of the hash and with a version text of its own.
  const auto forward = Program({"--restore", commits_[3].substr(0, 8), "--version", "3 again"});
  ASSERT_EQ(forward.exitCode, 0) << forward.err;
  EXPECT_EQ(ReadHead().version, "3 again");
  Update(Player("current"));
  EXPECT_EQ(ReadTree(Player("current")), GameVersion(3));

  const auto unknown = Program({"--restore", "7"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_TRUE(Contains(unknown.err, "no commit of the history")) << unknown.err;
}

TEST_F(ReleaseTest, ACollectionFreesWhatOnlyOldCommitsUseAndKeepsTheHeadInstallable) {
  PublishVersions(1, 1);
  Update(Player("1"));
  PublishVersions(2, 3);
  Update(Player("3"));
  PublishVersions(4, 5);
  for (int v = 2; v <= 5; ++v) {
    ASSERT_TRUE(fs::exists(Repository() / update::PatchDocumentName(commits_[v]))) << v;
  }

  const auto before = Snapshot(Repository());
  const auto dry = Program({"--collect", "--keep", "2", "--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(Snapshot(Repository()), before);
  const std::string archive1 = BlobOf(Archive(1)).lexically_relative(Repository()).generic_string();
  EXPECT_TRUE(Contains(dry.out, "would delete " + archive1)) << dry.out;

  const auto collected = Program({"--collect", "--keep", "2"});
  ASSERT_EQ(collected.exitCode, 0) << collected.err;
  EXPECT_TRUE(Contains(collected.out, "deleted " + archive1)) << collected.out;
  EXPECT_TRUE(Contains(collected.out, "the last 2 commits (4, 5)")) << collected.out;
  // The deletes the dry run foretold, one line each.
  std::string foretold = dry.out.substr(0, dry.out.find("Dry run"));
  std::string done = collected.out.substr(0, collected.out.find("Freed"));
  for (std::size_t at; (at = foretold.find("would delete ")) != std::string::npos;) {
    foretold.replace(at, 13, "deleted ");
  }
  EXPECT_EQ(done, foretold);

  for (int v = 1; v <= 3; ++v) EXPECT_FALSE(fs::exists(BlobOf(Archive(v)))) << v;
  for (int v = 4; v <= 5; ++v) EXPECT_TRUE(fs::exists(BlobOf(Archive(v)))) << v;
  EXPECT_FALSE(fs::exists(BlobOf(GameVersion(1)["data/dropped in 3.bin"])));
  for (int v = 1; v <= 5; ++v) {
    EXPECT_TRUE(fs::exists(Repository() / ("commit_" + commits_[v] + ".json"))) << v;
    EXPECT_EQ(fs::exists(Repository() / update::PatchDocumentName(commits_[v])), v >= 4) << v;
  }
  // The patch documents' signatures went with them, each printed for the hosts.
  for (int v = 2; v <= 3; ++v) {
    const std::string prefix = update::PatchDocumentName(commits_[v]) + ".";
    EXPECT_TRUE(Contains(done, "deleted " + prefix)) << done;
    for (const auto& entry : fs::directory_iterator(Repository())) {
      EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u) << entry.path();
    }
  }

  // Every player reaches the head: new ones, and those the collection left far behind.
  Update(Player("new"));
  EXPECT_EQ(ReadTree(Player("new")), GameVersion(5));
  Update(Player("1"));
  EXPECT_EQ(ReadTree(Player("1")), GameVersion(5));
  Update(Player("3"));
  EXPECT_EQ(ReadTree(Player("3")), GameVersion(5));

  // The last two can still be restored, the others not.
  const auto gone = Program({"--restore", "1", "--dry-run"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_TRUE(Contains(gone.err, "no longer in the repository")) << gone.err;
  const auto kept = Program({"--restore", "4", "--dry-run"});
  EXPECT_EQ(kept.exitCode, 0) << kept.err;

  const auto again = Program({"--collect", "--keep", "2"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "Freed 0 B: 0 blobs and 0 patch documents.")) << again.out;
}

TEST_F(ReleaseTest, ACollectionKilledHalfwayLeavesARepositoryPlayersInstallFrom) {
  PublishVersions(1, 1);
  Update(Player("1"));
  PublishVersions(2, 3);
  // Blobs no commit names, as a long history leaves them: the collection is still deleting
  // them when it is killed.
  constexpr int kGarbage = 2000;
  std::vector<fs::path> garbage;
  for (int i = 0; i < kGarbage; ++i) {
    garbage.push_back(BlobOf("garbage " + std::to_string(i)));
    fs::create_directories(garbage.back().parent_path());
    WriteFileBytes(garbage.back(), "unused");
  }
  const auto remaining = [&] {
    return std::count_if(garbage.begin(), garbage.end(),
                         [](const fs::path& blob) { return fs::exists(blob); });
  };

  // The program prints each file once it is deleted and flushes the line; with a pipe of one
  // page that is not read, it blocks a few dozen deletes after the lines read here.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string settings = SettingsFile().string(), repository = Repository().string();
  std::vector<std::string> arguments = {PUBLISH_PROGRAM, "--collect", "--keep",     "1",
                                        "--output",      repository,  "--settings", settings};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, PUBLISH_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  int linesRead = 0;
  std::string pending;
  char buffer[256];
  while (linesRead < 100) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      if (pending.rfind("deleted ", 0) == 0) ++linesRead;
      pending.erase(0, end + 1);
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ASSERT_GE(linesRead, 100) << "the collection ended before it was killed";
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = remaining();
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kGarbage);

  Update(Player("new"));
  EXPECT_EQ(ReadTree(Player("new")), GameVersion(3));
  Update(Player("1"));
  EXPECT_EQ(ReadTree(Player("1")), GameVersion(3));

  const auto finished = Program({"--collect", "--keep", "1"});
  ASSERT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(remaining(), 0);
  Update(Player("again"));
  EXPECT_EQ(ReadTree(Player("again")), GameVersion(3));
}

}  // namespace
