/*
 * Publishes small game folders into temporary repositories and reads them back as an installation
 * would, to pin down what a publish writes, reuses and refuses. A test changes the game folder,
 * publishes it with options that start out valid, and looks at the outcome through a reader that
 * holds the same document key. The reader goes to the repository at each call, so one reader sees
 * the state after every later publish. Several publishes in one test build a history, and their
 * order decides parents, deletions and patch bases. The refusal cases each spoil one valid setup
 * and expect an untouched repository.
 */
#include "publish/publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/files.h"
#include "publish/blob_store.h"
#include "publish/document_output.h"
#include "repository_reader.h"
#include "support/temp_dir.h"
#include "update/local_files.h"
#include "update/patch_codec.h"

namespace {

namespace fs = std::filesystem;
using publish_testing::GeneratedContent;
using publish_testing::RepositoryReader;
using testing_support::ReadFileBytes;

// Keeps a copy of each notice, as a view does not own its text. The list grows over all the runs
// of a test, so a test that counts notices counts those of its earlier runs too.
class NoticeRecorder : public publish::PublishObserver {
 public:
  void OnNotice(std::string_view message) override { notices.emplace_back(message); }
  std::vector<std::string> notices;
};

// One game folder, one repository and one document key per test. The upper members are public
// because the set-up functions of the refusal cases are plain lambdas outside the class and work
// on the fixture through them.
class PublisherTest : public ::testing::Test {
 public:
  fs::path Game() const { return dir_ / "game"; }
  fs::path Repo() const { return dir_ / "repo"; }

  // Creates missing folders and replaces an existing file, so the same call serves for adding a
  // file and for changing it.
  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories((Game() / relative).parent_path());
    testing_support::WriteFileBytes(Game() / relative, content);
  }

  // Options that publish the game folder without complaint; tests alter single fields. The test
  // games hold no launcher.exe, which would be refused if withoutLauncher were not set.
  publish::PublishOptions Options(const std::string& version) const {
    publish::PublishOptions options;
    options.input = Game();
    options.output = Repo();
    options.documentKey = key_;
    options.version = version;
    options.jobs = 3;
    options.preset = 1;  // the format is the same at every preset; tests need speed
    options.withoutLauncher = true;
    return options;
  }

  base::Result<publish::PublishSummary> Run(const publish::PublishOptions& options) {
    return publish::Publish(options, &observer_);
  }
  base::Result<publish::PublishSummary> Run(const std::string& version) {
    return Run(Options(version));
  }

  RepositoryReader Reader() const { return RepositoryReader(Repo(), key_); }

  // Lets a refusal case hold the repository's lock beyond its set-up function, while the publish
  // under test runs.
  std::optional<platform::DirectoryLock> heldLock;

 protected:
  testing_support::TempDir dir_;
  std::string key_ = publish_testing::RandomDocumentKey();
  NoticeRecorder observer_;
};

// The path as the documents spell it: ".\data\" and "change.bin" give ".\data\change.bin".
std::string Path(const update::FileRecord& record) {
  return record.clientPath + record.clientFileName;
}

// Looks at the file name without its folder and takes the first match, so the name must be unique
// in the document. The result refers into `document`: a caller that passes a temporary has to copy
// the record in the same statement.
const update::FileRecord& Find(const update::CommitDocument& document, const std::string& name) {
  for (const auto& record : document.commitFileData) {
    if (record.clientFileName == name) return record;
  }
  ADD_FAILURE() << name << " is not in the document";
  // ADD_FAILURE does not leave the function, so a reference must still be returned; the static
  // record outlives the call.
  static const update::FileRecord kNone;
  return kNone;
}

// Lists files and folders alike, relative to the repository. A repository that was never created
// gives an empty set, where the iterator would throw.
std::set<std::string> RepositoryEntries(const fs::path& repo) {
  std::set<std::string> names;
  if (!fs::exists(repo)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    names.insert(entry.path().lexically_relative(repo).generic_string());
  }
  return names;
}

TEST_F(PublisherTest, FirstPublishDescribesEveryFileWithABlobThatDecodesToIt) {
  Write("readme.txt", "Read me first.\r\n");
  // An empty file has a blob and a record like the others.
  Write("empty.dat", "");
  Write("bin/x64/game engine.dll", GeneratedContent(100'000, 1, false));
  // Larger than the 1 MiB pieces the files are streamed in, and not a multiple of them.
  Write("data/maps/level 1/world.pak", GeneratedContent(3 * 1024 * 1024 + 12345, 2, true));
  Write("data/Notes With Spaces.txt", GeneratedContent(5000, 3, true));
  const auto game = publish_testing::ReadDirectory(Game());

  auto summary = Run("1.0.0");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(summary->published);
  // No two of these files have the same content, so there are as many blobs as files.
  EXPECT_EQ(summary->filesAdded, game.size());
  EXPECT_EQ(summary->blobsWritten, game.size());

  const auto reader = Reader();
  const auto head = reader.Head();
  EXPECT_EQ(head.version, "1.0.0");
  ASSERT_EQ(head.head.size(), 32u);
  EXPECT_EQ(head.head.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(head.head, summary->commitHash);

  const auto tree = reader.Tree();
  const auto commit = reader.Commit(head.head);
  // In a first commit each file is an addition, so the commit lists the same files as the full
  // tree, and neither has a parent.
  for (const auto* document : {&tree, &commit}) {
    EXPECT_EQ(document->commitHash, head.head);
    EXPECT_EQ(document->parentCommitHash, "");
    EXPECT_EQ(document->version, "1.0.0");
    ASSERT_EQ(document->commitFileData.size(), game.size());
  }

  const fs::path decoded = dir_ / "decoded";
  for (std::size_t i = 0; i < tree.commitFileData.size(); ++i) {
    const auto& record = tree.commitFileData[i];
    SCOPED_TRACE(Path(record));
    const auto relative = record.localPath.generic_string();
    ASSERT_EQ(game.count(relative), 1u);
    const std::string& content = game.at(relative);

    const auto slash = relative.rfind('/');
    // "data/maps/level 1/world.pak" must be recorded under ".\data\maps\level 1\". For
    // "readme.txt" rfind gives npos, the folder stays ".\", and npos + 1 wraps to 0 below, so the
    // whole text is the name.
    std::string expectedDirectory = ".\\";
    if (slash != std::string::npos) expectedDirectory += relative.substr(0, slash) + "\\";
    std::replace(expectedDirectory.begin(), expectedDirectory.end(), '/', '\\');
    EXPECT_EQ(record.clientPath, expectedDirectory);
    EXPECT_EQ(record.clientFileName, relative.substr(slash + 1));

    EXPECT_EQ(record.action, update::kActionAddOrReplace);
    EXPECT_EQ(record.fileType, update::kFilePlain);
    EXPECT_EQ(record.winComparer, 3);
    EXPECT_EQ(record.winVersion, 0);
    EXPECT_TRUE(record.winX86);
    EXPECT_TRUE(record.winX64);
    // With no rules a record applies to 32-bit Windows 5.1 as well as to 64-bit Windows 10.
    EXPECT_TRUE(update::RecordApplies(record, {5, 1, false}));
    EXPECT_TRUE(update::RecordApplies(record, {10, 0, true}));
    EXPECT_EQ(record.fileHashMd5, publish_testing::Md5HexOf(content));
    EXPECT_EQ(record.fileHashAdler32, update::FileAdler32(Game() / relative).adler32);

    const fs::path blob = reader.Blob(record.fileHashMd5);
    ASSERT_TRUE(fs::is_regular_file(blob));
    EXPECT_EQ(record.fileSizeCompressed, fs::file_size(blob));
    // The header states the real size rather than "unknown".
    const std::string header = ReadFileBytes(blob).substr(0, 13);
    std::uint64_t statedSize = 0;
    // An LZMA header is 13 bytes: one of properties, four of dictionary size and eight of content
    // size, least significant first. The loop therefore goes from byte 12 down to byte 5: 88 13
    // followed by zeros reads as 0x1388, which is 5000.
    for (int b = 7; b >= 0; --b)
      statedSize = statedSize << 8 | static_cast<unsigned char>(header[5 + b]);
    EXPECT_EQ(statedSize, content.size());
    const fs::path out = decoded / std::to_string(i);
    fs::create_directories(decoded);
    ASSERT_TRUE(update::DecodeLzmaFile(blob, out));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(ReadFileBytes(out) == content);

    // The commit must list its files in the same order as the tree, since records are matched by
    // index.
    EXPECT_EQ(Path(commit.commitFileData[i]), Path(record));
    EXPECT_EQ(commit.commitFileData[i].fileHashMd5, record.fileHashMd5);
  }

  // Compact JSON with the format's spelling of the checksum key.
  const auto text = reader.DocumentText("full_file_tree.json");
  EXPECT_NE(text.find("\"file_hash_addler32\":"), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("\": "), std::string::npos);

  // Nothing but the repository: no temporary file stays behind.
  for (const auto& name : RepositoryEntries(Repo())) {
    EXPECT_EQ(fs::path(name).filename().string()[0] == '.', false) << name;
  }
}

// Tells whether a file was left alone, which equal bytes cannot show: writing it again changes the
// modification time, and renaming a new file into place changes the inode.
struct FileIdentity {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const FileIdentity& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// A failed stat is reported but does not stop the test; the identity then stays all zero.
FileIdentity Identity(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim};
}

TEST_F(PublisherTest, LaterPublishWritesACommitOfTheChangesOnly) {
  Write("keep.txt", "unchanged content");
  Write("data/change.bin", GeneratedContent(20'000, 4, false));
  Write("data/remove me.txt", "to be deleted");
  ASSERT_TRUE(Run("1.0"));
  const auto reader = Reader();
  const auto first = reader.Head().head;
  const auto firstTree = reader.Tree();
  const fs::path v1 = dir_ / "installed";
  // The installation of the first commit is kept, to be updated further down from that commit to
  // the next.
  reader.Install(v1, "");
  EXPECT_EQ(publish_testing::ReadDirectory(v1), publish_testing::ReadDirectory(Game()));

  std::map<std::string, FileIdentity> blobsBefore;
  for (const auto& record : firstTree.commitFileData) {
    blobsBefore[Path(record)] = Identity(reader.Blob(record.fileHashMd5));
  }
  // A copy taken while the file is still in the tree: the deletion record of the next commit must
  // repeat its hashes and size.
  const auto removed = Find(firstTree, "remove me.txt");

  Write("data/change.bin", GeneratedContent(20'000, 5, false));
  Write("data/new/added.txt", "new file");
  fs::remove(Game() / "data/remove me.txt");

  auto summary = Run("1.1");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->filesAdded, 1u);
  EXPECT_EQ(summary->filesChanged, 1u);
  EXPECT_EQ(summary->filesDeleted, 1u);
  // The changed file and the new one need a blob each; the deletion and the unchanged file need
  // none.
  EXPECT_EQ(summary->blobsWritten, 2u);

  const auto head = reader.Head();
  EXPECT_NE(head.head, first);
  EXPECT_EQ(head.version, "1.1");
  const auto commit = reader.Commit(head.head);
  EXPECT_EQ(commit.parentCommitHash, first);
  std::map<std::string, update::FileRecord> byPath;
  for (const auto& record : commit.commitFileData) byPath[Path(record)] = record;
  // The change, the addition and the deletion; keep.txt must not appear in the commit.
  ASSERT_EQ(byPath.size(), 3u);
  EXPECT_EQ(byPath[".\\data\\change.bin"].action, update::kActionAddOrReplace);
  EXPECT_EQ(byPath[".\\data\\new\\added.txt"].action, update::kActionAddOrReplace);
  const auto& deletion = byPath[".\\data\\remove me.txt"];
  EXPECT_EQ(deletion.action, update::kActionDelete);
  EXPECT_EQ(deletion.fileHashMd5, removed.fileHashMd5);
  EXPECT_EQ(deletion.fileHashAdler32, removed.fileHashAdler32);
  EXPECT_EQ(deletion.fileSizeCompressed, removed.fileSizeCompressed);

  std::set<std::string> treePaths;
  for (const auto& record : reader.Tree().commitFileData) treePaths.insert(Path(record));
  // The tree describes the game as it now is: deleted files are left out, not recorded as
  // deletions.
  EXPECT_EQ(treePaths, (std::set<std::string>{".\\data\\change.bin", ".\\data\\new\\added.txt",
                                              ".\\keep.txt"}));
  EXPECT_EQ(reader.Tree().commitHash, head.head);
  // The old commit document has to stay, because installations at that commit or before it walk
  // through it.
  EXPECT_TRUE(fs::exists(Repo() / ("commit_" + first + ".json")));
  // Inode and time are as before, so the unchanged file's blob was not written again.
  EXPECT_TRUE(Identity(reader.Blob(Find(firstTree, "keep.txt").fileHashMd5)) ==
              blobsBefore[".\\keep.txt"]);

  // An installation of the first commit walks to the new head and ends up equal to the game.
  reader.Install(v1, first);
  EXPECT_EQ(publish_testing::ReadDirectory(v1), publish_testing::ReadDirectory(Game()));

  // Nothing changed: nothing is written.
  const auto headBytes = ReadFileBytes(Repo() / "commit_head.json");
  const auto entries = RepositoryEntries(Repo());
  auto unchanged = Run("1.2");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(unchanged->published);
  // A run that publishes nothing still reports the commit the repository is at.
  EXPECT_EQ(unchanged->commitHash, head.head);
  EXPECT_EQ(ReadFileBytes(Repo() / "commit_head.json"), headBytes);
  EXPECT_EQ(RepositoryEntries(Repo()), entries);

  // Unless forced: a commit without file changes carries the new version.
  auto options = Options("1.2");
  options.force = true;
  auto forced = Run(options);
  ASSERT_TRUE(forced) << forced.error();
  EXPECT_TRUE(forced->published);
  const auto forcedHead = reader.Head();
  EXPECT_EQ(forcedHead.version, "1.2");
  EXPECT_EQ(reader.Commit(forcedHead.head).parentCommitHash, head.head);
  EXPECT_TRUE(reader.Commit(forcedHead.head).commitFileData.empty());
  // The forced commit lists no changes, but the full tree still carries all three files.
  EXPECT_EQ(reader.Tree().commitFileData.size(), 3u);
}

// Every decoder allocates the whole dictionary the header names: no more than the file needs.
TEST_F(PublisherTest, DictionaryIsNoLargerThanTheFileRoundedUp) {
  // Each content with the dictionary its blob must name: 4 bytes get the minimum of 4096, 4096
  // bytes exactly that, 5000 bytes the next power of two, 8192, and 100000 bytes 131072.
  const std::map<std::string, std::pair<std::string, std::uint32_t>> files = {
      {"tiny", {"four", 4096}},
      {"exact", {publish_testing::GeneratedContent(4096, 1, false), 4096}},
      {"small", {publish_testing::GeneratedContent(5000, 2, false), 8192}},
      {"larger", {publish_testing::GeneratedContent(100000, 3, true), 131072}},
  };
  for (const auto& [name, file] : files) Write(name, file.first);
  auto options = Options("1");
  // Preset 9 by itself asks for a dictionary of many megabytes, so the small ones found below can
  // come just from the file sizes.
  options.preset = 9;
  ASSERT_TRUE(Run(options));

  const auto reader = Reader();
  for (const auto& record : reader.Tree().commitFileData) {
    SCOPED_TRACE(record.clientFileName);
    const std::string header = ReadFileBytes(reader.Blob(record.fileHashMd5)).substr(0, 13);
    std::uint32_t dictionary = 0;
    // The dictionary size stands in bytes 1 to 4, least significant first, after the properties
    // byte: 00 20 00 00 reads as 0x2000, which is 8192.
    for (int b = 3; b >= 0; --b) {
      dictionary = dictionary << 8 | static_cast<unsigned char>(header[1 + b]);
    }
    EXPECT_EQ(dictionary, files.at(record.clientFileName).second);
  }
}

// Blobs are named by the MD5 of the content, so three equal files lead to one blob. This must hold
// with three jobs at work, when the copies may be handled at the same time.
TEST_F(PublisherTest, IdenticalContentIsStoredOnce) {
  const auto content = GeneratedContent(50'000, 6, false);
  Write("a/one.bin", content);
  Write("b/two.bin", content);
  Write("c/three.bin", content);
  auto summary = Run("1");
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->blobsWritten, 1u);

  const auto tree = Reader().Tree();
  ASSERT_EQ(tree.commitFileData.size(), 3u);
  for (const auto& record : tree.commitFileData) {
    EXPECT_EQ(record.fileHashMd5, tree.commitFileData[0].fileHashMd5);
    EXPECT_EQ(record.fileSizeCompressed, tree.commitFileData[0].fileSizeCompressed);
  }
  // The iterator also yields the folders the blobs are sorted into, so just regular files are
  // counted.
  std::size_t blobs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(Repo() / "blobs")) {
    blobs += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(blobs, 1u);
}

TEST_F(PublisherTest, RulesSetRecordFieldsAndContainersAreStoredAsTheyAre) {
  const auto container = GeneratedContent(40'000, 7, true);
  Write("bin/x64/render.dll", "64-bit library");
  Write("bin/x86/render.dll", "32-bit library");
  // The rule below says "*.pak", so the upper-case ending shows that patterns ignore letter case.
  Write("data/World.PAK", container);
  Write("patch/win7.dll", "only on Windows 7");
  Write("other.txt", "defaults");

  auto options = Options("1");
  auto rules = publish::ParseRules(R"([
    {"pattern": "bin/x64/*", "win_x86": false},
    {"pattern": "bin/x86/*", "win_x64": false},
    {"pattern": "**/*.pak", "file_type": 2},
    {"pattern": "patch/*.dll", "win_comparer": 2, "win_version": 300},
    {"pattern": "nothing/*", "file_type": 2}
  ])");
  ASSERT_TRUE(rules) << rules.error();
  options.rules = *rules;
  ASSERT_TRUE(Run(options));
  // The one notice is about the rule that matches no file; the four rules that match stay silent.
  ASSERT_EQ(observer_.notices.size(), 1u);
  EXPECT_NE(observer_.notices[0].find("nothing/*"), std::string::npos);

  const auto reader = Reader();
  std::map<std::string, update::FileRecord> byPath;
  for (const auto& record : reader.Tree().commitFileData) byPath[Path(record)] = record;
  const update::WindowsIdentity win7x86{6, 1, false};
  const update::WindowsIdentity win10x64{10, 0, true};

  EXPECT_FALSE(update::RecordApplies(byPath[".\\bin\\x64\\render.dll"], win7x86));
  EXPECT_TRUE(update::RecordApplies(byPath[".\\bin\\x64\\render.dll"], win10x64));
  EXPECT_TRUE(update::RecordApplies(byPath[".\\bin\\x86\\render.dll"], win7x86));
  EXPECT_FALSE(update::RecordApplies(byPath[".\\bin\\x86\\render.dll"], win10x64));
  // The comparer and version of this rule must let Windows 6.1 through and keep 10.0 out.
  EXPECT_TRUE(update::RecordApplies(byPath[".\\patch\\win7.dll"], win7x86));
  EXPECT_FALSE(update::RecordApplies(byPath[".\\patch\\win7.dll"], win10x64));
  EXPECT_EQ(byPath[".\\other.txt"].fileType, update::kFilePlain);
  EXPECT_EQ(byPath[".\\other.txt"].winComparer, 3);

  const auto& pak = byPath[".\\data\\World.PAK"];
  EXPECT_EQ(pak.fileType, update::kFileContainer);
  // A container's blob is the file itself, byte for byte, so its "compressed" size is the plain
  // size. Other files are stored as LZMA.
  EXPECT_EQ(ReadFileBytes(reader.Blob(pak.fileHashMd5)), container);
  EXPECT_EQ(pak.fileSizeCompressed, container.size());
  EXPECT_NE(reader.DocumentText("full_file_tree.json").find("\"file_child\":[]"),
            std::string::npos);

  // Without the rule the same content becomes a plain file again, and the blob stored under its
  // name must be rewritten in the other form.
  options.rules.erase(options.rules.begin() + 2);
  auto summary = Run(options);
  ASSERT_TRUE(summary) << summary.error();
  // The content and its MD5 are the same as before, yet the file counts as changed because its
  // type differs. Reusing the blob by name alone would leave raw bytes where the record promises
  // LZMA.
  EXPECT_EQ(summary->filesChanged, 1u);
  const auto again = Find(reader.Tree(), "World.PAK");
  EXPECT_EQ(again.fileType, update::kFilePlain);
  const fs::path decoded = dir_ / "world.pak";
  ASSERT_TRUE(update::DecodeLzmaFile(reader.Blob(again.fileHashMd5), decoded));
  EXPECT_EQ(ReadFileBytes(decoded), container);
  EXPECT_EQ(again.fileSizeCompressed, fs::file_size(reader.Blob(again.fileHashMd5)));
}

// One way to spoil a publish. The set-up function runs after the valid game and options are made
// and may change either; the name becomes part of the test's name.
struct RefusedCase {
  const char* name;
  std::function<void(PublisherTest&, publish::PublishOptions&)> setUp;
  const char* message;  // part of the error
};

class PublisherRefusalTest : public PublisherTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

// The game and options would publish as they stand, so what the case changes is the sole reason
// for the refusal.
TEST_P(PublisherRefusalTest, FailsCleanlyAndWritesNothing) {
  Write("good/file.txt", "fine");
  auto options = Options("1.0");
  GetParam().setUp(*this, options);
  auto summary = Run(options);
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().find(GetParam().message), std::string::npos) << summary.error();
  // Only entries inside the repository count: the folder itself may exist, as it does in the case
  // that holds its lock.
  for (const auto& name : RepositoryEntries(Repo())) ADD_FAILURE() << "written: " << name;
}

// Makes a rule that keeps its defaults but for what `set` changes.
publish::PublishRule Rule(const char* pattern, std::function<void(publish::PublishRule&)> set) {
  publish::PublishRule rule;
  rule.pattern = pattern;
  set(rule);
  return rule;
}

INSTANTIATE_TEST_SUITE_P(
    RefusedInput, PublisherRefusalTest,
    ::testing::Values(
        RefusedCase{"SymbolicLink",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // The target is relative to the link's own folder, so the link leads to
                      // good/file.txt. It is refused for being a link, not for being broken.
                      fs::create_symlink("file.txt", fixture.Game() / "good/link.txt");
                    },
                    "link.txt: symbolic links"},
        RefusedCase{"SpecialFile",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // A named pipe would block whoever opened it for reading, as nothing writes
                      // to it.
                      ASSERT_EQ(::mkfifo((fixture.Game() / "pipe").c_str(), 0600), 0);
                    },
                    "pipe: not a regular file"},
        RefusedCase{"ReservedName",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // Windows reserves CON as a device name even with an extension, so players
                      // could not create this file.
                      fixture.Write("data/CON.txt", "x");
                    },
                    "data/CON.txt"},
        RefusedCase{"TrailingDot",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // Windows drops a dot at the end of a name, so the file would be installed
                      // under another name than the documents give.
                      fixture.Write("data/name.", "x");
                    },
                    "data/name."},
        RefusedCase{"BackslashInDirectory",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // Here the backslash is an ordinary character of one folder name; on Windows
                      // it would separate two folders.
                      fixture.Write("a\\b/file", "x");
                    },
                    "a\\b/file"},
        RefusedCase{"NamesEqualIgnoringCase",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // Two files on a file system that tells case apart, but one and the same on
                      // a player's Windows, where the second would overwrite the first.
                      fixture.Write("GOOD/file.txt", "x");
                    },
                    "only in letter case"},
        RefusedCase{"EmptyInput",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // Removes the one folder that has a file in it, so the input exists but is
                      // empty.
                      fs::remove_all(fixture.Game() / "good");
                    },
                    "holds no files"},
        RefusedCase{"AnotherPublisherAtWork",
                    [](PublisherTest& fixture, publish::PublishOptions&) {
                      // The folder must exist before it can be locked, and no publish has made it
                      // yet.
                      fs::create_directories(fixture.Repo());
                      auto lock = publish::LockRepository(fixture.Repo());
                      ASSERT_TRUE(lock) << lock.error();
                      // Moved into the fixture, because a lock left in the local variable would be
                      // released before the publish starts.
                      fixture.heldLock.emplace(std::move(lock.value()));
                    },
                    "another publisher is working on"},
        RefusedCase{"OutputInsideInput",
                    [](PublisherTest& fixture, publish::PublishOptions& o) {
                      o.output = fixture.Game() / "repo";
                    },
                    "must not be the input directory or inside it"},
        RefusedCase{
            "LongVersion",
            [](PublisherTest&, publish::PublishOptions& o) { o.version = "1.0.0-beta.1234"; },
            "the documents allow 14"},
        RefusedCase{"SameContentAsBothFileTypes",
                    [](PublisherTest& fixture, publish::PublishOptions& o) {
                      // The same content as good/file.txt. Blobs are named by content, so one blob
                      // would have to be raw for the container and LZMA for the plain file.
                      fixture.Write("good/copy.pak", "fine");
                      o.rules.push_back(Rule("**/*.pak", [](auto& r) { r.fileType = 2; }));
                    },
                    "same content but different file types"},
        RefusedCase{"NoArchitecture",
                    [](PublisherTest&, publish::PublishOptions& o) {
                      // Both rules match good/file.txt and each clears one flag, so the refusal
                      // depends on their effects adding up. A record with both flags false would
                      // apply to no machine.
                      o.rules.push_back(Rule("good/*", [](auto& r) { r.winX86 = false; }));
                      o.rules.push_back(Rule("**", [](auto& r) { r.winX64 = false; }));
                    },
                    "both false"},
        RefusedCase{"LauncherAsContainer",
                    [](PublisherTest& fixture, publish::PublishOptions& o) {
                      // The second file exists so that the rule turns the launcher itself into a
                      // container.
                      fixture.Write("launcher.exe", "MZ");
                      o.rules.push_back(Rule("*.exe", [](auto& r) { r.fileType = 2; }));
                    },
                    "its own executable"},
        RefusedCase{"NoLauncherWithoutTheOption",
                    [](PublisherTest&, publish::PublishOptions& o) { o.withoutLauncher = false; },
                    "holds no launcher.exe"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PublisherTest, ARepositoryOfAnotherKeyIsNotTouched) {
  Write("file.txt", "content");
  ASSERT_TRUE(Run("1"));
  const auto entries = RepositoryEntries(Repo());
  // The changed file gives the second run something to publish, so an unchanged repository can be
  // put down to the refusal.
  Write("file.txt", "changed");
  auto options = Options("2");
  options.documentKey = publish_testing::RandomDocumentKey();
  auto summary = Run(options);
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().find("document key"), std::string::npos) << summary.error();
  EXPECT_EQ(RepositoryEntries(Repo()), entries);
}

// The full tree is written before the head, so a publish that stops in between leaves a tree one
// commit ahead. The next publish must go on from that tree.
TEST_F(PublisherTest, AnInterruptedPublishIsContinuedFromItsFullFileTree) {
  Write("file.txt", "one");
  ASSERT_TRUE(Run("1"));
  const auto oldHead = ReadFileBytes(Repo() / "commit_head.json");
  Write("file.txt", "two");
  auto second = Run("2");
  ASSERT_TRUE(second);
  // As if the publish had stopped before the head was renamed into place.
  testing_support::WriteFileBytes(Repo() / "commit_head.json", oldHead);

  Write("file.txt", "three");
  ASSERT_TRUE(Run("3"));
  const auto reader = Reader();
  // The parent is the commit of version 2, though the head still named version 1. Starting from
  // the head would cut version 2's commit out of the chain.
  EXPECT_EQ(reader.Commit(reader.Head().head).parentCommitHash, second->commitHash);
  // One notice over three runs: the first two had nothing to continue.
  ASSERT_EQ(observer_.notices.size(), 1u);
  EXPECT_NE(observer_.notices[0].find("interrupted"), std::string::npos);
}

// To Windows both spellings are one file, so a deletion of the old name would remove the file just
// installed under the new one. The commit must hold the new spelling alone.
TEST_F(PublisherTest, ARenameOfLetterCaseOnlyDeletesNothing) {
  Write("Data/Readme.txt", "text");
  ASSERT_TRUE(Run("1"));
  fs::rename(Game() / "Data/Readme.txt", Game() / "Data/README.txt");
  auto summary = Run("2");
  ASSERT_TRUE(summary) << summary.error();
  const auto reader = Reader();
  const auto commit = reader.Commit(reader.Head().head);
  ASSERT_EQ(commit.commitFileData.size(), 1u);
  EXPECT_EQ(commit.commitFileData[0].clientFileName, "README.txt");
  EXPECT_EQ(commit.commitFileData[0].action, update::kActionAddOrReplace);
}

// Version `v` of a large file: the same random bytes with a few edits and insertions per version,
// as a game archive changes between releases.
std::string ArchiveVersion(int v) {
  std::string content = GeneratedContent(300'000, 77, false);
  // Edits add up: version 3 is made by the steps of versions 1, 2 and 3 in turn, so each version
  // is the one before it with one more step.
  for (int i = 1; i <= v; ++i) {
    // For step 2 the changed bytes are at 2018, 32029, 62040 and so on: about ten single bytes
    // spread over the whole file.
    for (std::size_t at = static_cast<std::size_t>(i) * 1009; at < content.size(); at += 30011) {
      content[at] = static_cast<char>(content[at] + i);
    }
    // The insertion moves the rest of the file, so a patch must find matching bytes at other
    // offsets, not just in place.
    content.insert(static_cast<std::size_t>(i) * 20'000,
                   "inserted in version " + std::to_string(i));
  }
  return content;
}

TEST_F(PublisherTest, ChangedFilesGetPatchesFromTheirLastContentsThatApplyToThem) {
  Write("data/archive.pak", ArchiveVersion(1));
  Write("data/replaced.bin", GeneratedContent(50'000, 1, false));
  Write("same.txt", "never changes");
  ASSERT_TRUE(Run("1"));
  const auto reader = Reader();
  // Version v stands at index v - 1, which the lookups below rely on.
  std::vector<update::FileRecord> archiveVersions{Find(reader.Tree(), "archive.pak")};
  for (int v = 2; v <= 5; ++v) {
    Write("data/archive.pak", ArchiveVersion(v));
    // Changed through and through: a patch would be no smaller than the blob.
    Write("data/replaced.bin", GeneratedContent(50'000, static_cast<std::uint32_t>(v), false));
    auto summary = Run(std::to_string(v));
    ASSERT_TRUE(summary) << summary.error();
    archiveVersions.push_back(Find(reader.Tree(), "archive.pak"));
    // The loop builds the history; just the summary of version 5, with four older versions behind
    // it, is examined.
    if (v < 5) continue;
    EXPECT_EQ(summary->patchesWritten, 3u);
    EXPECT_EQ(summary->filesPatched, 1u);
    // What a player at version 4 would download without patches: the blobs of the two changed
    // files. The file same.txt adds nothing.
    EXPECT_EQ(summary->blobBytesOneBehind,
              archiveVersions[4].fileSizeCompressed +
                  Find(reader.Tree(), "replaced.bin").fileSizeCompressed);
    EXPECT_LT(summary->patchBytesOneBehind * 2, summary->blobBytesOneBehind);
  }

  const auto head = reader.Head().head;
  auto document = update::ParsePatchDocument(reader.DocumentText(update::PatchDocumentName(head)));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->commitHash, head);
  // Versions 4, 3 and 2, the newest first; version 1 is beyond the depth.
  ASSERT_EQ(document->patches.size(), 3u);
  testing_support::TempDir work;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& patch = document->patches[i];
    // Patch 0 starts from version 4, at index 3, and patch 2 from version 2, at index 1.
    const auto& base = archiveVersions[3 - i];
    SCOPED_TRACE("patch from version " + std::to_string(4 - i));
    EXPECT_EQ(patch.clientPath, ".\\data\\");
    EXPECT_EQ(patch.clientFileName, "archive.pak");
    EXPECT_EQ(patch.fileHashMd5, archiveVersions[4].fileHashMd5);
    EXPECT_EQ(patch.baseHashMd5, base.fileHashMd5);
    EXPECT_EQ(patch.baseHashAdler32, base.fileHashAdler32);
    EXPECT_EQ(patch.baseSize, ArchiveVersion(static_cast<int>(4 - i)).size());
    EXPECT_EQ(patch.patchFormat, "zstd-patch-from");
    // Stored like a blob, named by its content, and it turns the old content into the new one.
    const auto patchBytes = ReadFileBytes(reader.Blob(patch.patchHashMd5));
    // A patch is named by the MD5 of its own bytes, whereas a blob is named by the MD5 of the file
    // it decodes to.
    EXPECT_EQ(publish_testing::Md5HexOf(patchBytes), patch.patchHashMd5);
    EXPECT_EQ(patchBytes.size(), patch.patchSize);
    testing_support::WriteFileBytes(work / "base", ArchiveVersion(static_cast<int>(4 - i)));
    update::FileDigest digest;
    // The applier is given the checksum and size the base must have, and reports the digest of
    // what it wrote, which must be that of version 5.
    ASSERT_EQ(update::ApplyPatchFile(work / "base", {patch.baseHashAdler32, patch.baseSize},
                                     reader.Blob(patch.patchHashMd5), work / "out", digest),
              update::PatchOutcome::kApplied);
    EXPECT_EQ(digest.md5, patch.fileHashMd5);
    EXPECT_EQ(ReadFileBytes(work / "out"), ArchiveVersion(5));
  }
}

// Files with the same contents at several paths make patch jobs that start from the same stored
// blob at the same time: each decodes it under a name of its own, and every patch applies.
TEST_F(PublisherTest, PatchJobsOfIdenticalFilesEachGetTheirOwnBase) {
  constexpr int kCopies = 8;
  for (int i = 0; i < kCopies; ++i)
    Write("copies/" + std::to_string(i) + ".pak", ArchiveVersion(1));
  ASSERT_TRUE(Run("1"));
  for (int i = 0; i < kCopies; ++i)
    Write("copies/" + std::to_string(i) + ".pak", ArchiveVersion(2));
  auto options = Options("2");
  // With eight copies and four jobs several patches are made at once from the one stored blob of
  // version 1.
  options.jobs = 4;
  auto summary = Run(options);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->filesPatched, static_cast<std::size_t>(kCopies));

  const auto reader = Reader();
  auto document = update::ParsePatchDocument(
      reader.DocumentText(update::PatchDocumentName(reader.Head().head)));
  ASSERT_TRUE(document) << document.error();
  // Each path has an entry of its own, even though all copies go from the same old content to the
  // same new one.
  EXPECT_EQ(document->patches.size(), static_cast<std::size_t>(kCopies));
  testing_support::TempDir work;
  testing_support::WriteFileBytes(work / "base", ArchiveVersion(1));
  for (const auto& patch : document->patches) {
    SCOPED_TRACE(patch.clientFileName);
    update::FileDigest digest;
    EXPECT_EQ(update::ApplyPatchFile(work / "base", {patch.baseHashAdler32, patch.baseSize},
                                     reader.Blob(patch.patchHashMd5), work / "out", digest),
              update::PatchOutcome::kApplied);
  }
  // Nothing is left beside the blobs.
  for (const auto& entry : fs::recursive_directory_iterator(Repo())) {
    EXPECT_NE(entry.path().extension(), ".base") << entry.path();
  }
}

TEST_F(PublisherTest, PatchDepthLimitsThePatchesAndZeroWritesNone) {
  Write("archive.pak", ArchiveVersion(1));
  ASSERT_TRUE(Run("1"));
  // The rounds share one repository, so each publish adds a version for the next round to reach
  // back to, the one at depth 0 included.
  for (const unsigned depth : {0u, 1u, 3u}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    Write("archive.pak", ArchiveVersion(static_cast<int>(depth) + 2));
    auto options = Options("d" + std::to_string(depth));
    options.patchDepth = depth;
    auto summary = Run(options);
    ASSERT_TRUE(summary) << summary.error();
    const auto name = update::PatchDocumentName(Reader().Head().head);
    // Versions so far: 1, then 2, 3 and 5; depth 3 reaches all three older ones.
    EXPECT_EQ(summary->patchesWritten, depth);
    // At depth 0 the document is left out altogether instead of being written with an empty list.
    EXPECT_EQ(fs::exists(Repo() / name), depth > 0);
  }
}

TEST(VersionText, OneOverFourteenCharactersIsRefusedWithAShortFormThatFits) {
  // The short forms show the steps taken: 20261231 loses its century, hotfix shrinks to hf, a
  // leading v goes, and words are cut to their first letter. "Season 4 Update 12.345" loses its
  // spaces and is cut off after 14 characters, as "Season4Update1".
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.20261231-hotfix", "1.0.261231-hf"},    {"v2.3.4-release-candidate", "2.3.4-r-c"},
      {"2026-12-31 build 1234", "261231 b 1234"},  {"Season 4 Update 12.345", "Season4Update1"},
      {"1.0.0-beta-2026.12.31", "1.0.0-b-261231"},
  };
  for (const auto& [longer, shorter] : cases) {
    const auto refused = publish::CheckVersionText(longer);
    ASSERT_FALSE(refused) << longer;
    EXPECT_NE(refused.error().find("the documents allow 14"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("such as \"" + std::string(shorter) + "\""), std::string::npos)
        << refused.error();
    // The proposed text must pass the same check, or the advice would lead to a second refusal.
    EXPECT_TRUE(publish::CheckVersionText(shorter)) << shorter;
  }
  // Fourteen characters are just allowed; empty text and control characters such as a tab are
  // refused.
  EXPECT_TRUE(publish::CheckVersionText("12345678901234"));
  EXPECT_FALSE(publish::CheckVersionText(""));
  EXPECT_FALSE(publish::CheckVersionText("1.0\t"));
}

TEST_F(PublisherTest, ARestoreNamesItsCommitByHashPrefixOrAVersionTextOfOneCommit) {
  Write("a.txt", "one");
  auto first = Run("1.0");
  ASSERT_TRUE(first) << first.error();
  Write("a.txt", "two");
  ASSERT_TRUE(Run("1.0"));  // the same version text on other files
  Write("a.txt", "three");
  ASSERT_TRUE(Run("2.0"));

  // No version text is given here: the restored commit supplies it, as the "1.0" below shows.
  auto options = Options("");
  options.restore = "1.0";
  // Two commits carry this text with different files, so the publisher must refuse instead of
  // choosing one.
  auto ambiguous = Run(options);
  ASSERT_FALSE(ambiguous);
  EXPECT_NE(ambiguous.error().find("\"1.0\" names 2 commits"), std::string::npos)
      << ambiguous.error();
  options.restore = first->commitHash.substr(0, 5);  // too short to tell commits apart
  EXPECT_FALSE(Run(options));

  // Documents spell hashes in lower case; an operator may type them in upper case, and the full
  // hash settles which "1.0" is meant.
  std::string upper = first->commitHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  options.restore = upper;
  auto restored = Run(options);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->restoredCommitHash, first->commitHash);
  EXPECT_EQ(restored->version, "1.0");
  EXPECT_EQ(Reader().Tree().commitFileData.size(), 1u);
  // The tree holds the content of the first commit again, not that of the second one with the same
  // version text.
  EXPECT_EQ(Find(Reader().Tree(), "a.txt").fileHashMd5, publish_testing::Md5HexOf("one"));
}

}  // namespace
