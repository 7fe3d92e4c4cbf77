#include "update/update_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "engine_test_support.h"
#include "platform/files.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace {

using namespace engine_testing;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using update::UpdateEngine;
using update::UpdateState;

// Keeps the order of the work list, so comparing the result with a literal list checks the order
// of the items as well as their names.
std::vector<std::string> Paths(const std::vector<update::WorkItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.RepositoryPath());
  return paths;
}

std::string Uppercase(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A tree of 35 files that mixes the cases an installation must handle: a large file, an empty one,
// nested folders and many small files.
Tree GameVersion1() {
  Tree tree = {
      {"main.exe", Content(20000, 1)},
      {"data/textures/big.pak", Content(1500000, 2)},
      {"data/text/story.txt", Content(300000, 3, true)},
      {"data/empty.bin", ""},
      {"config/settings.cfg", "volume=7\n"},
  };
  for (int i = 0; i < 30; ++i) {
    // Sizes run from 100 bytes (i = 0) to 1173 bytes (i = 29, 100 + 37 * 29), and the seed differs
    // per file, so a mix-up between two files would show in the comparison.
    tree["data/many/f" + std::to_string(i) + ".dat"] = Content(100 + 37 * i, 100 + i, i % 2 == 0);
  }
  return tree;
}

TEST_F(EngineTest, EmptyDirectoryReachesTheHead) {
  const Tree tree = GameVersion1();
  const auto published = Publish("1.0.0", tree);
  system_.processesToTerminate = 1;

  const auto engine = RunEngine();

  // An ASSERT, because the checks below mean nothing after a failed run; the engine's own reason
  // is printed with it.
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  // The trees are equal although the installed commit has been recorded too, so ReadTree leaves
  // that record out of what it returns.
  EXPECT_EQ(ReadTree(Game()), tree);
  const InstalledState installed = ReadInstalled(Game());
  EXPECT_EQ(installed.commit, published.commitHash);
  EXPECT_EQ(installed.version, "1.0.0");
  EXPECT_EQ(engine->headVersion(), "1.0.0");
  EXPECT_FALSE(engine->launcherReplaced());
  EXPECT_TRUE(LeftoverFiles(Game()).empty());

  const auto& progress = engine->progress();
  // 5 listed files plus 30 generated ones make 35. All four counters reach that number because
  // nothing was there to match, and the missing data/empty.bin counts as work although its content
  // is empty.
  EXPECT_EQ(progress.filesTotal, tree.size());
  EXPECT_EQ(progress.filesScanned, tree.size());
  EXPECT_EQ(progress.filesToUpdate, tree.size());
  EXPECT_EQ(progress.filesUpdated, tree.size());
  EXPECT_EQ(progress.filesFailed, 0u);
  // Both byte counters are measured in blob bytes as stored in the repository, not in the size of
  // the installed files.
  EXPECT_EQ(progress.bytesToDownload, published.blobBytesWritten);
  EXPECT_EQ(progress.bytesDownloaded, published.blobBytesWritten);

  // The documents of a fresh installation: the head, then the full file tree.
  const auto requests = server().Requests();
  // An ASSERT, since the next two checks index the first two requests.
  ASSERT_GE(requests.size(), 2u);
  // rfind with start position 0 matches only at the beginning, so this is a prefix test; the value
  // after time= is left unchecked.
  EXPECT_EQ(requests[0].rfind("/commit_head.json?time=", 0), 0u);
  EXPECT_EQ(requests[1].rfind("/full_file_tree.json?time=", 0), 0u);
  // The head document's own path begins with /commit_ too, so a count of 1 means that no single
  // commit was fetched.
  EXPECT_EQ(server().CountRequests("/commit_"), 1u);

  // The running game was ended before its new file was in place, and the file can be started.
  EXPECT_EQ(system_.terminateRequests, std::vector<std::string>{"main.exe"});
  // The folder was empty, so there was no main.exe to read at the moment the processes were ended.
  EXPECT_EQ(system_.contentWhenEnded, std::vector<std::string>{"<absent>"});
  ASSERT_EQ(system_.markedExecutable.size(), 1u);
  // Marked where it was staged, before it reached its path.
  EXPECT_EQ(system_.markedExecutable[0].parent_path(), Game() / "80131f3b6d4445e89078e5104118a58b");
}

// When the installed hash is the head's, the run needs nothing but the head document: no file tree
// is fetched, no file changes and no process is ended. The commit and version are still written
// again.
TEST_F(EngineTest, InstalledHeadIsOnlyRecordedAgain) {
  const auto published = Publish("1.0.0", GameVersion1());
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);
  const Tree installed = ReadTree(Game());

  // The stored hash may differ in letter case; it is rewritten as the head gives it.
  for (const std::string& stored : {published.commitHash, Uppercase(published.commitHash)}) {
    SCOPED_TRACE(stored);
    // The version is stored as "old" so that the rewrite is visible even in the pass where the
    // hash is already spelled as the head gives it.
    WriteInstalled(Game(), stored, "old");
    // Without this the requests of the first installation, or of the previous pass, would be
    // counted against this run.
    server().ClearRequests();
    system_.terminateRequests.clear();

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Finished);
    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("/commit_head.json?time=", 0), 0u);
    // An exact comparison: in the second pass the upper-case hash must have been replaced.
    EXPECT_EQ(ReadInstalled(Game()).commit, published.commitHash);
    EXPECT_EQ(ReadInstalled(Game()).version, "1.0.0");
    EXPECT_EQ(ReadTree(Game()), installed);
    EXPECT_TRUE(system_.terminateRequests.empty());
  }
}

TEST_F(EngineTest, IncrementalRunAppliesTheCommitsSinceTheInstalledOne) {
  Tree v1 = {{"a.txt", "a1"}, {"b.txt", "b1"}, {"c.txt", "c1"}, {"keep/x.bin", Content(5000, 9)}};
  const auto c1 = Publish("1", v1);
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);

  Tree v2 = v1;
  v2["a.txt"] = "a2";
  v2["b.txt"] = "b2, changed before its deletion";
  v2["d.txt"] = "d2";
  const auto c2 = Publish("2", v2);
  Tree v3 = v2;
  v3["a.txt"] = "a3";
  v3.erase("b.txt");
  v3["e.txt"] = "e3";
  const auto c3 = Publish("3", v3);
  server().ClearRequests();

  {
    // The plan: C3 and C2 fetched in that order, merged oldest first, the newest record of each
    // path placed at its latest change.
    const UpdateEngine engine(Settings(), system_);
    EXPECT_EQ(engine.installedCommit(), c1.commitHash);
    PlanningSteps steps(Settings());
    auto fetched = steps.FetchCommitChain(c3.commitHash, engine.installedCommit());
    ASSERT_TRUE(fetched) << fetched.error();
    ASSERT_EQ(fetched->commits.size(), 2u);
    EXPECT_EQ(fetched->commits.front().commitHash, c2.commitHash);
    EXPECT_EQ(fetched->commits.back().commitHash, c3.commitHash);
    const auto workList = update::BuildWorkList(std::move(fetched).value(), system_.Windows());
    EXPECT_EQ(Paths(workList),
              (std::vector<std::string>{".\\d.txt", ".\\a.txt", ".\\b.txt", ".\\e.txt"}));
    EXPECT_EQ(workList[1].record.fileHashMd5, Md5Hex("a3"));
    EXPECT_EQ(workList[2].record.action, update::kActionDelete);
  }
  EXPECT_EQ(server().Requests(), (std::vector<std::string>{"/commit_" + c3.commitHash + ".json",
                                                           "/commit_" + c2.commitHash + ".json"}));
  server().ClearRequests();

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), v3);
  EXPECT_EQ(ReadInstalled(Game()).commit, c3.commitHash);
  EXPECT_EQ(ReadInstalled(Game()).version, "3");
  EXPECT_EQ(server().CountRequests("/full_file_tree.json"), 0u);
  EXPECT_EQ(server().CountRequests("/commit_" + c1.commitHash), 0u);
  EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(v2["b.txt"]))), 0u);
  // Unchanged files are neither fetched nor counted.
  EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(v1["keep/x.bin"]))), 0u);
  EXPECT_EQ(engine->progress().filesTotal, 4u);
  EXPECT_EQ(engine->progress().filesUpdated, 3u);
}

// A cache in front of the hosts may answer for everything but the head and the tree: only those
// two carry a query, and no request asks a cache to go to the origin.
TEST_F(EngineTest, OnlyTheHeadAndTheTreeGetPastCaches) {
  Tree v1 = {{"a.txt", "a1"}, {"big.txt", Content(200000, 3, true)}};
  Publish("1", v1);
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);
  Tree v2 = v1;
  v2["big.txt"].replace(1000, 5, "edits");
  v2["b.txt"] = "b2";
  const auto c2 = Publish("2", v2);
  ASSERT_GT(c2.patchesWritten, 0u);
  const auto engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  ASSERT_EQ(ReadTree(Game()), v2);

  std::set<std::string> kinds;
  for (const std::string& target : server().Requests()) {
    const std::string path = target.substr(0, target.find('?'));
    const bool busted = path == "/commit_head.json" || path == "/full_file_tree.json";
    kinds.insert(path.starts_with("/blobs/") ? "blob" : path.substr(1, path.find('_')));
    if (busted) {
      EXPECT_EQ(target.rfind(path + "?time=", 0), 0u) << target;
    } else {
      EXPECT_EQ(target, path);
    }
    for (const devserver::RecordedRequest& request : server().faults().Requests(path)) {
      for (const auto& [name, value] : request.headers) {
        EXPECT_TRUE(name != "cache-control" && name != "pragma")
            << target << ": " << name << ": " << value;
      }
    }
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"blob", "commit_", "full_", "patches_"}));
}

// Blobs are staged in the work folder, never beside their target, whose neighbours may be any
// name the game likes; a stopped run's leftovers there are cleared by the next engine.
TEST_F(EngineTest, StagingNeverTouchesTheGamesOwnFiles) {
  // The neighbours are named like the target with an extension added, so an engine that staged
  // data/x beside itself under such a name would overwrite one of them.
  const Tree v1 = {{"data/x", "x1"},
                   {"data/x.7z", "the game's archive"},
                   {"data/x.7z.out", "the game's output"},
                   {"y", Content(3000, 4)}};
  Publish("1", v1);
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), v1);

  Tree v2 = v1;
  // Only data/x and y change; the two neighbours have no record in the second commit, so damage to
  // them would not be repaired by the run and would show in the tree.
  v2["data/x"] = "x2";
  v2["y"] = Content(3000, 5);
  Publish("2", v2);
  const fs::path workFolder = Game() / "80131f3b6d4445e89078e5104118a58b";
  fs::create_directories(workFolder);
  // A file in the work folder as an interrupted run could leave it, which must be neither reused
  // nor kept.
  WriteFileBytes(workFolder / "1.blob", "left by a stopped run");

  UpdateEngine engine(Settings(), system_);
  // Checked before Run, because the constructor does the clearing.
  EXPECT_FALSE(fs::exists(workFolder));
  engine.Run();

  ASSERT_EQ(engine.progress().state, UpdateState::Finished) << engine.failureReason();
  EXPECT_EQ(ReadTree(Game()), v2);
  // The run made the folder again for its own staging and has to remove it at the end.
  EXPECT_FALSE(fs::exists(workFolder));
}

// Eight workers with a decoder budget that holds one decode: they take turns, and no item fails.
TEST_F(EngineTest, DecodersWaitForTheirShareOfTheMemoryBudget) {
  Tree tree;
  for (int i = 0; i < 12; ++i) tree["f" + std::to_string(i)] = Content(100000, 40 + i, true);
  Publish("1", tree);
  auto settings = Settings();
  settings.downloadThreads = 8;
  // 300 << 10 is 307,200 bytes, shared by eight workers that have twelve files of 100,000 bytes to
  // decode.
  settings.decoderMemoryBudget = 300 << 10;

  UpdateEngine engine(settings, system_);
  engine.Run();

  ASSERT_EQ(engine.progress().state, UpdateState::Finished) << engine.failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_EQ(engine.progress().filesFailed, 0u);
  // The peak must be above zero, or the upper bound below would also hold for an engine that never
  // charged its decoders to the budget.
  EXPECT_GT(engine.decoderMemory().peak(), 0u);
  EXPECT_LE(engine.decoderMemory().peak(), settings.decoderMemoryBudget);
}

// A changed launcher takes a run of its own. That run puts the launcher in place, leaves the other
// files and the installed commit as they were and still ends as Finished; the next run finds the
// launcher up to date and does the rest. The test goes through this twice, for a fresh
// installation and for an update.
TEST_F(EngineTest, ChangedLauncherIsReplacedAloneAndTheNextRunCompletes) {
  const Tree v1 = {{"launcher.exe", "launcher 1"},
                   {"main.exe", "game 1"},
                   {"ui.dll", "ui library 1"},
                   {"data/a.bin", Content(3000, 1)}};
  const auto c1 = Publish("1", v1);
  // What an earlier run moved aside goes when the next engine is made.
  WriteFileBytes(Game() / "ui.dll.old", "stale");
  WriteFileBytes(Game() / "launcher.exe.old", "stale");

  // Nothing installed: the launcher comes first, on its own.
  auto engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_TRUE(engine->launcherReplaced());
  EXPECT_TRUE(engine->launcherUpdatePending());
  // The comparison also shows that both stale .old files are gone, since ReadTree would list them.
  EXPECT_EQ(ReadTree(Game()), (Tree{{"launcher.exe", "launcher 1"}}));
  // The commit must stay unrecorded: if the head were stored here, the next run would take the
  // game as installed and never fetch the other files.
  EXPECT_EQ(ReadInstalled(Game()).commit, "");

  engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_FALSE(engine->launcherReplaced());
  EXPECT_EQ(ReadTree(Game()), v1);
  EXPECT_EQ(ReadInstalled(Game()).commit, c1.commitHash);

  Tree v2 = v1;
  // Changes all four files, for example "launcher 1" to "launcher 1 -> 2", so that the coming run
  // has other work it must hold back.
  for (auto& [path, content] : v2) content += " -> 2";
  const auto c2 = Publish("2", v2);
  // The previous run installed main.exe and asked for its processes to be ended, so the fake's
  // records are emptied before the next check.
  system_.terminateRequests.clear();
  system_.contentWhenEnded.clear();
  system_.processesToTerminate = 2;

  engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_TRUE(engine->launcherReplaced());
  EXPECT_EQ(ReadFileBytes(Game() / "launcher.exe"), v2.at("launcher.exe"));
  // The old launcher is moved to the .old name, not overwritten, and stays there until the next
  // engine is made.
  EXPECT_EQ(ReadFileBytes(Game() / "launcher.exe.old"), v1.at("launcher.exe"));
  EXPECT_EQ(ReadFileBytes(Game() / "main.exe"), v1.at("main.exe"));
  EXPECT_EQ(ReadInstalled(Game()).commit, c1.commitHash);
  // The launcher's own run does not touch main.exe, so it has no reason to end the game.
  EXPECT_TRUE(system_.terminateRequests.empty());

  engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_FALSE(fs::exists(Game() / "launcher.exe.old"));
  // ui.dll is moved aside like the launcher, while main.exe and data/a.bin leave no .old file
  // behind, as the full tree comparison below shows.
  EXPECT_EQ(ReadFileBytes(Game() / "ui.dll.old"), v1.at("ui.dll"));
  Tree expected = v2;
  expected["ui.dll.old"] = v1.at("ui.dll");
  EXPECT_EQ(ReadTree(Game()), expected);
  EXPECT_EQ(ReadInstalled(Game()).commit, c2.commitHash);
  EXPECT_EQ(system_.terminateRequests, std::vector<std::string>{"main.exe"});
  // The old content was still in place when the processes were ended, so the ending comes before
  // the replacement.
  EXPECT_EQ(system_.contentWhenEnded, std::vector<std::string>{v1.at("main.exe")});

  // This run has nothing to install; it is made for the clean-up that comes with a new engine.
  RunEngine();
  EXPECT_FALSE(fs::exists(Game() / "ui.dll.old"));
}

// A file published as a container must reach the game folder byte for byte, next to a file of the
// default type handled in the same run.
TEST_F(EngineTest, ContainerIsInstalledAsItIs) {
  const Tree tree = {{"pack/textures.res", Content(70000, 4)}, {"a.txt", "plain"}};
  publish::PublishRule rule;
  // The pattern matches pack/textures.res but not a.txt, so the two files take different ways
  // through publisher and engine.
  rule.pattern = "**/*.res";
  rule.fileType = update::kFileContainer;
  Publish("1", tree, {rule});

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), tree);
  EXPECT_TRUE(LeftoverFiles(Game()).empty());
}

// ---- hand-made repositories --------------------------------------------------------------------

class HandRepositoryTest : public EngineTest {
 protected:
  // The base class is constructed before this member, so Repository() can already be called in the
  // initializer.
  HandRepository repository_{Repository()};
};

TEST_F(HandRepositoryTest, MergeAndFilterKeepTheNewestApplicableRecords) {
  TestRecord a{.clientFileName = "a", .content = "a2"};
  TestRecord upperB{.clientFileName = "B", .content = "B2"};
  TestRecord c{.clientPath = ".\\dir\\", .clientFileName = "c", .content = "c2"};
  repository_.WriteCommit("c2", "c1", {a, upperB, c});

  TestRecord lowerB{.clientFileName = "b", .content = "b3"};
  TestRecord c3 = c;
  c3.content = "c3";
  TestRecord a3{.clientFileName = "a", .content = "a3", .action = 2};
  TestRecord otherDirC{.clientPath = ".\\other\\", .clientFileName = "c", .content = "oc"};
  TestRecord only32Bit{.clientFileName = "x86.dll", .content = "x", .winX64 = false};
  TestRecord upToSeven{
      .clientFileName = "win7.dll", .content = "7", .winComparer = 1, .winVersion = 300};
  TestRecord anyArchitecture{
      .clientFileName = "any.dll", .content = "any", .winX86 = false, .winX64 = false};
  TestRecord deleteFor32Bit{.clientFileName = "old.dll", .action = 2, .winX64 = false};
  repository_.WriteCommit(
      "c3", "c2",
      {lowerB, c3, a3, otherDirC, only32Bit, upToSeven, anyArchitecture, deleteFor32Bit});
  repository_.WriteHead("c3", "3");
  WriteInstalled(Game(), "C1", "1");
  system_.windows = {10, 0, true};

  PlanningSteps steps(Settings());
  auto fetched = steps.FetchCommitChain("c3", "C1");
  ASSERT_TRUE(fetched) << fetched.error();
  const auto workList = update::BuildWorkList(std::move(fetched).value(), system_.Windows());

  // "c" in two folders is two files. "B" and "b" are two files where names are case-sensitive;
  // where they are not, the newer record replaces the older one.
  const auto expected =
      platform::kFileNamesIgnoreCase
          ? std::vector<std::string>{".\\b", ".\\dir\\c", ".\\a", ".\\other\\c", ".\\any.dll"}
          : std::vector<std::string>{".\\B", ".\\b",        ".\\dir\\c",
                                     ".\\a", ".\\other\\c", ".\\any.dll"};
  const auto paths = Paths(workList);
  ASSERT_EQ(paths, expected);
  const auto item = [&](const std::string& path) {
    return workList[std::find(paths.begin(), paths.end(), path) - paths.begin()].record;
  };
  EXPECT_EQ(item(".\\b").fileHashMd5, Md5Hex("b3"));
  EXPECT_EQ(item(".\\dir\\c").fileHashMd5, Md5Hex("c3"));
  EXPECT_EQ(item(".\\a").action, update::kActionDelete);
}

// Two commits that spell one file two ways give one item, the newer record's.
TEST_F(HandRepositoryTest, SpellingsOfOneFileAcrossCommitsAreOneItem) {
  repository_.WriteCommit("c2", "c1",
                          {{.clientPath = ".\\dir\\", .clientFileName = "c", .content = "c2"}});
  repository_.WriteCommit("c3", "c2",
                          {{.clientPath = ".\\dir/", .clientFileName = "c", .content = "c3"}});
  repository_.WriteHead("c3", "3");
  WriteInstalled(Game(), "c1", "1");

  PlanningSteps steps(Settings());
  auto fetched = steps.FetchCommitChain("c3", "c1");
  ASSERT_TRUE(fetched) << fetched.error();
  const auto workList = update::BuildWorkList(std::move(fetched).value(), system_.Windows());
  ASSERT_EQ(workList.size(), 1u);
  EXPECT_EQ(workList[0].record.fileHashMd5, Md5Hex("c3"));
}

// When the installed commit is not in the history, the walk goes back to the commit without a
// parent, and applying the commits from there gives the complete game.
TEST_F(HandRepositoryTest, CommitChainEndsAtAnEmptyParent) {
  repository_.WriteCommit("c1", "", {{.clientFileName = "a", .content = "a1"}});
  repository_.WriteCommit("c2", "c1", {{.clientFileName = "b", .content = "b2"}});
  repository_.WriteHead("c2", "2");
  // Installed is a commit this history never had.
  WriteInstalled(Game(), "elsewhere", "0");

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  // "a" comes only from the first commit and "b" only from the second, so both must have been
  // applied.
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a1"}, {"b", "b2"}}));
  EXPECT_EQ(server().CountRequests("/commit_c2.json"), 1u);
  EXPECT_EQ(server().CountRequests("/commit_c1.json"), 1u);
  EXPECT_EQ(ReadInstalled(Game()).commit, "c2");
}

// The tree and the head are read one after the other, and a publish may fall between them (or a
// cache hand out an older tree): the installation then holds the tree's files, so it is the
// tree's commit that update.ini names, and the next start walks on from there to the head.
TEST_F(HandRepositoryTest, TreeOfAnotherCommitThanTheHeadIsRecordedAsWhatIsInstalled) {
  repository_.WriteFullTree("c1", {{.clientFileName = "a", .content = "a1"}});
  repository_.WriteCommit("c2", "c1", {{.clientFileName = "a", .content = "a2"}});
  repository_.WriteHead("c2", "2");

  const auto olderTree = RunEngine();

  ASSERT_EQ(olderTree->progress().state, UpdateState::Finished) << olderTree->failureReason();
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a1"}}));
  EXPECT_EQ(ReadInstalled(Game()).commit, "c1");
  EXPECT_EQ(ReadInstalled(Game()).version, "v-c1");
  EXPECT_EQ(olderTree->headVersion(), "v-c1");

  const auto onToTheHead = RunEngine();
  ASSERT_EQ(onToTheHead->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a2"}}));
  EXPECT_EQ(ReadInstalled(Game()).commit, "c2");
  EXPECT_EQ(server().CountRequests("/commit_c2.json"), 1u);

  // A newer tree than the head: a publish that has written its tree but not yet its head.
  fs::remove_all(Game());
  fs::create_directories(Game());
  repository_.WriteFullTree("c3", {{.clientFileName = "a", .content = "a3"}});
  const auto newerTree = RunEngine();
  ASSERT_EQ(newerTree->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a3"}}));
  EXPECT_EQ(ReadInstalled(Game()).commit, "c3");
}

TEST_F(HandRepositoryTest, CommitChainThatNeverReachesTheInstalledCommitFails) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> commits;  // hash, parent
    std::size_t limit;
  };
  const Case cases[] = {
      // A limit just above the loop, so that a missing loop check fails here at once.
      {"loop", {{"k1", "k2"}, {"k2", "k3"}, {"k3", "k1"}}, 5},
      {"longer than the limit", {{"k1", "k2"}, {"k2", "k3"}, {"k3", "k4"}, {"k4", ""}}, 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(Repository());
    HandRepository repository(Repository());
    for (const auto& [hash, parent] : test.commits) {
      repository.WriteCommit(hash, parent, {{.clientFileName = hash, .content = hash}});
    }
    repository.WriteHead("k1", "9");
    WriteInstalled(Game(), "installed", "1");
    server().ClearRequests();
    auto settings = Settings();
    settings.commitChainLimit = test.limit;

    const auto engine = RunEngine(settings);

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_LE(server().CountRequests("/commit_k"), 3u);
    EXPECT_EQ(ReadTree(Game()), Tree{});
    EXPECT_EQ(ReadInstalled(Game()).commit, "installed");
    // The walk on its own ends the same way, with nothing to build a work list from.
    PlanningSteps steps(settings);
    const auto walked = steps.FetchCommitChain("k1", "installed");
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.failure().kind, base::ErrorKind::Decode) << walked.error();
  }
}

TEST_F(HandRepositoryTest, LauncherInTheMiddleStopsTheScan) {
  repository_.WriteFullTree("c1", {{.clientFileName = "a", .content = "a"},
                                   {.clientFileName = "launcher.exe", .content = "new launcher"},
                                   {.clientFileName = "b", .content = "b"}});
  repository_.WriteHead("c1", "1");

  PlanningSteps steps(Settings());
  const update::ScanResult scan = steps.PlanFromTree(system_.Windows());
  EXPECT_TRUE(scan.launcherUpdatePending);
  EXPECT_EQ(steps.progress.filesScanned, 2u);
  EXPECT_EQ(steps.progress.filesToUpdate, 3u);
  EXPECT_EQ(Paths(scan.workList), (std::vector<std::string>{".\\a", ".\\launcher.exe", ".\\b"}));

  const auto run = RunEngine();
  ASSERT_EQ(run->progress().state, UpdateState::Finished) << run->failureReason();
  EXPECT_TRUE(run->launcherReplaced());
  EXPECT_EQ(ReadTree(Game()), (Tree{{"launcher.exe", "new launcher"}}));
  EXPECT_FALSE(fs::exists(Game() / "update.ini"));
  EXPECT_EQ(system_.markedExecutable.size(), 1u);
}

TEST_F(HandRepositoryTest, ScanStoppedBeforeItBeganJudgesNothing) {
  repository_.WriteFullTree(
      "c1", {{.clientFileName = "a", .content = "a"}, {.clientFileName = "b", .content = "b"}});
  repository_.WriteHead("c1", "1");
  WriteFileBytes(Game() / "a", "a");

  PlanningSteps steps(Settings());
  auto tree = steps.FetchFullTree(system_.Windows());
  ASSERT_TRUE(tree) << tree.error();
  auto workList = update::BuildWorkList(std::move(tree).value(), system_.Windows());
  steps.stop.request_stop();
  const update::ScanResult scan =
      update::ScanFiles(std::move(workList), steps.Scan(), steps.progress);
  EXPECT_EQ(steps.progress.filesScanned, 0u);
  EXPECT_EQ(steps.progress.filesToUpdate, 2u);
  EXPECT_EQ(Paths(scan.workList), (std::vector<std::string>{".\\a", ".\\b"}));
}

// A tree large enough to be read while it is parsed: whichever files the spare threads reach,
// each keeps its own checksum, and only what differs from the tree is left to do.
TEST_F(HandRepositoryTest, LargeTreeIsJudgedFileByFile) {
  system_.windows = {10, 0, true};
  fs::create_directories(Game() / "data");
  std::vector<TestRecord> records;
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i) {
    TestRecord record{.clientPath = ".\\data\\",
                      .clientFileName = "file" + std::to_string(i),
                      .content = "content of file " + std::to_string(i)};
    const fs::path local = Game() / "data" / record.clientFileName;
    if (i == 300) {
      record.winX64 = false;  // not for this Windows: neither read nor listed
    } else if (i == 700) {
      record.action = 2;
      WriteFileBytes(local, "to be deleted");
      expected.push_back(".\\data\\" + record.clientFileName);
    } else if (i % 7 == 3) {
      WriteFileBytes(local, "outdated " + std::to_string(i));
      expected.push_back(".\\data\\" + record.clientFileName);
    } else if (i % 11 == 5) {
      expected.push_back(".\\data\\" + record.clientFileName);  // missing
    } else {
      WriteFileBytes(local, record.content);
    }
    records.push_back(std::move(record));
  }
  repository_.WriteFullTree("c1", records);
  const auto text = update::DecodeDocument(ReadFileBytes(Repository() / "full_file_tree.json"),
                                           crypto::CBlowFish(Settings().documentKey));
  ASSERT_TRUE(text);
  ASSERT_GT(text->size(), std::size_t{256} << 10);

  PlanningSteps steps(Settings());
  const update::ScanResult scan = steps.PlanFromTree(system_.Windows());
  EXPECT_EQ(Paths(scan.workList), expected);
  EXPECT_EQ(steps.progress.filesScanned, 1499u);
  for (const update::WorkItem& item : scan.workList) {
    if (item.record.action == update::kActionDelete) continue;
    const fs::path local = Game() / item.record.localPath;
    const std::string content = fs::exists(local) ? ReadFileBytes(local) : std::string();
    EXPECT_EQ(item.localSize, content.size()) << item.RepositoryPath();
  }
}

// A repository that dropped the launcher: the rest of the commit applies and the head is
// recorded, so the next start reaches Play instead of replacing the launcher again.
TEST_F(HandRepositoryTest, DeletedLauncherIsKeptAndTheRestApplies) {
  WriteFileBytes(Game() / "launcher.exe", "running launcher");
  repository_.WriteFullTree("c1", {{.clientFileName = "a", .content = "a"},
                                   {.clientFileName = "launcher.exe", .action = 2},
                                   {.clientFileName = "b", .content = "b"}});
  repository_.WriteHead("c1", "1");

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_FALSE(engine->launcherReplaced());
  // "b" stands after the launcher's record, so its presence shows that the deletion did not stop
  // the scan the way a changed launcher does.
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a"}, {"b", "b"}, {"launcher.exe", "running launcher"}}));
  EXPECT_EQ(ReadInstalled(Game()).commit, "c1");
}

// A launcher blob that fails a check never replaces the running launcher.
TEST_F(HandRepositoryTest, LauncherThatFailsItsChecksIsNotPutInPlace) {
  // Each case spoils one checksum and leaves the other as the helper makes it, so each check has
  // to reject the blob by itself.
  const std::pair<const char*, TestRecord> cases[] = {
      {"wrong MD5",
       {.clientFileName = "launcher.exe", .content = "new", .md5 = std::string(32, 'c')}},
      {"wrong Adler-32", {.clientFileName = "launcher.exe", .content = "new", .adler32 = 7}},
  };
  for (const auto& [name, launcher] : cases) {
    SCOPED_TRACE(name);
    WriteFileBytes(Game() / "launcher.exe", "running launcher");
    // Each case needs its own tree, and the launcher is written again above, so one case cannot
    // influence the next.
    fs::remove_all(Repository());
    HandRepository repository(Repository());
    repository.WriteFullTree("c1", {launcher, {.clientFileName = "a", .content = "a"}});
    repository.WriteHead("c1", "1");

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_FALSE(engine->launcherReplaced());
    // "a" is absent as well: when the launcher cannot be replaced, the run ends without going on
    // to the other files.
    EXPECT_EQ(ReadTree(Game()), (Tree{{"launcher.exe", "running launcher"}}));
  }
}

// A file of the running launcher was moved aside, but the new one cannot take its place (a virus
// scanner holds it, as Windows allows): the old one goes back, and stays at its path when the next
// start deletes what is left as ".old".
TEST_F(HandRepositoryTest, FileMovedAsideIsPutBackWhenTheNewOneCannotTakeItsPlace) {
  for (const char* name : {"launcher.exe", "ui.dll"}) {
    SCOPED_TRACE(name);
    fs::remove_all(Game());
    fs::create_directories(Game());
    fs::remove_all(Repository());
    HandRepository repository(Repository());
    WriteFileBytes(Game() / name, "running");
    repository.WriteFullTree("c1", {{.clientFileName = name, .content = "new"}});
    repository.WriteHead("c1", "1");
    const fs::path target = Game() / name;
    system_.refuseRename = [&](const fs::path& from, const fs::path& to) {
      return to == target && from != fs::path(target.string() + ".old");
    };

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_EQ(ReadTree(Game()), (Tree{{name, "running"}}));
    system_.refuseRename = {};
    update::UpdateEngine next(Settings(), system_);
    EXPECT_EQ(ReadTree(Game()), (Tree{{name, "running"}}));
    next.Run();
    ASSERT_EQ(next.progress().state, UpdateState::Finished) << next.failureReason();
    EXPECT_EQ(ReadFileBytes(target), "new");
  }
}

// Unknown file types, unknown actions and deletions of absent files are passed over without an
// error, so such a record cannot keep the head from being recorded.
TEST_F(HandRepositoryTest, RecordsWithoutWorkNeitherActNorFail) {
  WriteFileBytes(Game() / "gone.txt", "to be deleted");
  repository_.WriteFullTree("c1",
                            {{.clientFileName = "a", .content = "a"},
                             {.clientFileName = "odd.bin", .content = "type 3", .fileType = 3},
                             {.clientFileName = "odd2.bin", .content = "action 3", .action = 3},
                             {.clientFileName = "gone.txt", .action = 2},
                             {.clientFileName = "never-there.txt", .action = 2},
                             // Compared exactly: not the game executable, so no process is ended.
                             {.clientFileName = "MAIN.EXE", .content = "upper case"}});
  repository_.WriteHead("c1", "1");

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "a"}, {"MAIN.EXE", "upper case"}}));
  // All six records count as work, even the deletion of a file that is not there, but only "a" and
  // MAIN.EXE are written and counted as updated.
  EXPECT_EQ(engine->progress().filesToUpdate, 6u);
  EXPECT_EQ(engine->progress().filesUpdated, 2u);
  EXPECT_EQ(engine->progress().filesFailed, 0u);
  EXPECT_EQ(ReadInstalled(Game()).commit, "c1");
  EXPECT_TRUE(system_.terminateRequests.empty());
}

// Blobs are decoded as they arrive and their own MD5 is computed only once a file turns out to be
// named by it: that file is fetched a second time, every later one once.
TEST_F(HandRepositoryTest, BlobNamedByItsOwnMd5IsAccepted) {
  std::vector<TestRecord> records;
  Tree expected;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "plain" + std::to_string(i);
    records.push_back(
        {.clientFileName = name, .content = Content(4000 + i, 5 + i), .md5OfBlob = true});
    expected.emplace(name, Content(4000 + i, 5 + i));
  }
  // This blob is named by the MD5 of its content, like an ordinary one, and comes after four named
  // the other way; it must still be accepted at the first fetch.
  records.push_back({.clientFileName = "content-named", .content = Content(3000, 1)});
  records.push_back({.clientFileName = "box.res", .content = "container", .fileType = 2});
  expected.emplace("content-named", Content(3000, 1));
  expected.emplace("box.res", "container");
  repository_.WriteFullTree("c1", records);
  repository_.WriteHead("c1", "1");
  update::UpdateEngineSettings settings = Settings();
  // One worker makes the count exact: with several, more than one file could be fetched twice
  // before the first had shown how the blobs are named.
  settings.downloadThreads = 1;

  const auto engine = RunEngine(std::move(settings));

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), expected);
  // Six records plus one repeated fetch make seven blob requests.
  EXPECT_EQ(server().CountRequests("/blobs/"), records.size() + 1);
  EXPECT_EQ(engine->progress().filesFailed, 0u);
}

TEST_F(HandRepositoryTest, DocumentFailuresEndTheRunBeforeAnyFileIsTouched) {
  repository_.WriteFullTree("c2", {{.clientFileName = "a", .content = "a"}});
  repository_.WriteCommit("c2", "c1", {{.clientFileName = "a", .content = "a"}});
  repository_.WriteHead("c2", "2");
  WriteFileBytes(Repository() / "garbage.json", "not an envelope");

  struct Case {
    const char* name;
    std::string installed;
    std::vector<devserver::PathFault> faults;
  };
  const auto fault = [](std::string path, devserver::FaultKind kind) {
    devserver::PathFault pathFault;
    pathFault.path = std::move(path);
    pathFault.fault.kind = kind;
    return pathFault;
  };
  using devserver::FaultKind;
  const Case cases[] = {
      {"head missing", "", {fault("/commit_head.json", FaultKind::kNotFound)}},
      {"head server error", "", {fault("/commit_head.json", FaultKind::kServerError)}},
      {"head error page", "", {fault("/commit_head.json", FaultKind::kHtmlErrorPage)}},
      {"full tree missing", "", {fault("/full_file_tree.json", FaultKind::kNotFound)}},
      {"full tree error page", "", {fault("/full_file_tree.json", FaultKind::kHtmlErrorPage)}},
      {"commit missing", "c1", {fault("/commit_c2.json", FaultKind::kNotFound)}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(Game());
    fs::create_directories(Game());
    WriteFileBytes(Game() / "a", "old a");
    if (!test.installed.empty()) WriteInstalled(Game(), test.installed, "1");
    server().faults().Clear();
    server().faults().Add(test.faults);

    const auto engine = RunEngine();

    EXPECT_EQ(engine->progress().state, UpdateState::Failed);
    EXPECT_EQ(ReadTree(Game()), (Tree{{"a", "old a"}}));
    EXPECT_EQ(ReadInstalled(Game()).commit, test.installed);
    EXPECT_FALSE(engine->failureReason().empty());
  }

  // A head that is no document at all.
  // Removed first: with no inode numbers on Windows, MinGW's copy_file takes two files of one
  // drive for the same file and refuses to overwrite.
  fs::remove(Repository() / "commit_head.json");
  fs::copy_file(Repository() / "garbage.json", Repository() / "commit_head.json");
  repository_.Sign("commit_head.json");  // it fails at its envelope, not at its signature
  server().faults().Clear();
  EXPECT_EQ(RunEngine()->progress().state, UpdateState::Failed);

  // An empty head on a fresh installation is no "up to date".
  fs::remove_all(Game());
  fs::create_directories(Game());
  repository_.WriteHead("", "2");
  EXPECT_EQ(RunEngine()->progress().state, UpdateState::Failed);
  EXPECT_EQ(ReadTree(Game()), Tree{});
}

}  // namespace
