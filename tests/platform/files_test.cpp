/*
 * Checks the file helpers against real files in a temporary directory. Replacing a file and
 * staging one are judged both by the content under the final name and by a listing of the
 * directory, which would show a temporary left over. MappedFile reports through error codes, so a
 * false result there means success. The other tests cover reads with a size limit, private files
 * that are not overwritten, and a directory lock with one holder at a time.
 */
#include "platform/files.h"

#ifndef _WIN32  // the file size limit test
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(ReplaceFileAtomically, CreatesAndReplacesWithoutLeavingTemporaries) {
  TempDir dir;
  const auto file = dir / "update.ini";
  ASSERT_TRUE(platform::ReplaceFileAtomically(file, "first"));
  EXPECT_EQ(ReadFileBytes(file), "first");
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after the first letter.
  ASSERT_TRUE(platform::ReplaceFileAtomically(file, std::string("a\0b", 3)));
  EXPECT_EQ(ReadFileBytes(file), std::string("a\0b", 3));
  // One entry means that only update.ini is there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceFileAtomically, FailureLeavesNothingBehind) {
  TempDir dir;
  // A directory in the way: the rename fails, whoever runs the test.
  const auto blocked = dir / "config.json";
  std::filesystem::create_directory(blocked);
  // A directory with something in it cannot be replaced by a rename, and the content shows whether
  // the failed attempt touched it.
  WriteFileBytes(blocked / "inside", "kept");
  EXPECT_FALSE(platform::ReplaceFileAtomically(blocked, "new"));
  EXPECT_EQ(ReadFileBytes(blocked / "inside"), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_FALSE(platform::ReplaceFileAtomically(dir / "missing-dir" / "file", "new"));
}

}  // namespace

namespace {

// The limit is inclusive: four bytes pass at 4 and are too large at 3. A missing parent directory
// counts as absent just as a missing file does, while a directory in place of the file is a
// failure.
TEST(ReadFileContents, ReportsWhyNothingWasRead) {
  TempDir dir;
  WriteFileBytes(dir / "small", std::string("ab\0c", 4));
  auto ok = platform::ReadFileContents(dir / "small", 4);
  EXPECT_EQ(ok.status, platform::ReadStatus::kOk);
  EXPECT_EQ(ok.bytes, std::string("ab\0c", 4));

  EXPECT_EQ(platform::ReadFileContents(dir / "small", 3).status, platform::ReadStatus::kTooLarge);
  EXPECT_EQ(platform::ReadFileContents(dir / "absent", 10).status, platform::ReadStatus::kAbsent);
  EXPECT_EQ(platform::ReadFileContents(dir / "absent" / "x", 10).status,
            platform::ReadStatus::kAbsent);
  EXPECT_EQ(platform::ReadFileContents(dir.path(), 10).status, platform::ReadStatus::kFailed);
}

}  // namespace

namespace {

TEST(MappedFile, ReadsAndWritesWholeFiles) {
  TempDir dir;
  // Not a multiple of 4096, so with pages of that size the last one is only partly filled.
  std::string content(3 * 4096 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteFileBytes(dir / "base", content);

  platform::MappedFile base;
  ASSERT_FALSE(base.OpenForReading(dir / "base"));
  ASSERT_EQ(base.size(), content.size());
  EXPECT_EQ(std::string(base.data(), base.size()), content);

  platform::MappedFile out;
  ASSERT_FALSE(out.CreateForWriting(dir / "out", content.size()));
  ASSERT_EQ(out.size(), content.size());
  std::copy(content.begin(), content.end(), out.data());
  // Pages let go, written ones included, come back from the file as they were.
  out.Release(0, out.size());
  // This range starts and ends away from 4096-byte boundaries, and the bytes in and around it must
  // still read the same.
  base.Release(100, 5000);
  EXPECT_EQ(std::string(out.data(), out.size()), content);
  EXPECT_EQ(std::string(base.data(), base.size()), content);
  EXPECT_FALSE(out.Close());
  EXPECT_EQ(ReadFileBytes(dir / "out"), content);

  // Moved, the mapping stays one.
  platform::MappedFile moved = std::move(base);
  EXPECT_EQ(moved.size(), content.size());
  // The source gives up its pointer, so the two objects do not both hold the mapping.
  EXPECT_EQ(base.data(), nullptr);
}

TEST(MappedFile, EmptyMissingAndNotRegularFiles) {
  TempDir dir;
  WriteFileBytes(dir / "empty", "");
  platform::MappedFile file;
  EXPECT_FALSE(file.OpenForReading(dir / "empty"));
  EXPECT_EQ(file.size(), 0u);
  EXPECT_TRUE(file.OpenForReading(dir / "missing"));
  EXPECT_TRUE(file.OpenForReading(dir.path()));
  // Creating truncates what was there.
  WriteFileBytes(dir / "out", "old content");
  EXPECT_FALSE(file.CreateForWriting(dir / "out", 0));
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
  EXPECT_TRUE(file.CreateForWriting(dir / "missing-dir" / "out", 10));
}

#ifndef _WIN32  // a file size limit in a child process
// A file that cannot get its room fails when it is created; writing into a mapping without it
// would end the process instead.
TEST(MappedFile, RoomIsTakenBeforeAnythingIsWritten) {
  TempDir dir;
  // The size limit applies to a whole process, and an ordinary user cannot raise a lowered hard
  // limit again, so a child takes it on.
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit bound{1 << 20, 1 << 20};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(100);
    platform::MappedFile out;
    // 4 MiB exceeds the 1 MiB bound and must be refused; the next request, exactly at the bound,
    // must fit.
    const std::error_code refused = out.CreateForWriting(dir / "out", 4 << 20);
    const std::error_code fits = out.CreateForWriting(dir / "small", 1 << 20);
    // Touches all the bytes: missing room would show here as a fatal signal, which the parent
    // notices through WIFEXITED.
    if (!fits) std::fill(out.data(), out.data() + out.size(), 'x');
    ::_exit(refused && !fits ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace

namespace {

std::vector<std::string> Names(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets the tests pick names by index.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StagedFile, AppearsUnderItsNameOnlyWhenCommitted) {
  TempDir dir;
  WriteFileBytes(dir / "doc.json", "old");
  {
    auto staged = platform::StagedFile::Create(dir / "doc.json");
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->Write("new", 3));
    // Pieces written out of order land at their offsets.
    ASSERT_TRUE(staged->WriteAt(5, "!", 1));
    // Bytes 0 to 2 hold "new", 3 and 4 now take "er", and 5 already has the exclamation mark,
    // which makes "newer!".
    ASSERT_TRUE(staged->WriteAt(3, "er", 2));
    const auto names = Names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".doc.json.tmp-", 0), 0u) << names[0];
    EXPECT_EQ(ReadFileBytes(dir / "doc.json"), "old");
    ASSERT_TRUE(staged->Commit());
  }
  EXPECT_EQ(ReadFileBytes(dir / "doc.json"), "newer!");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"doc.json"});

  {
    auto dropped = platform::StagedFile::Create(dir / "doc.json", platform::StagedName::kBeside);
    ASSERT_TRUE(dropped) << dropped.error();
    ASSERT_TRUE(dropped->Write("lost", 4));
    // Without the leading dot the temporary name sorts after doc.json, which is its prefix, and so
    // sits at index 1.
    EXPECT_EQ(Names(dir.path())[1].rfind("doc.json.tmp-", 0), 0u);
  }
  // Destroyed without Commit, the staged file takes its temporary with it and leaves the target
  // alone.
  EXPECT_EQ(ReadFileBytes(dir / "doc.json"), "newer!");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"doc.json"});

  auto missing = platform::StagedFile::Create(dir / "absent" / "doc.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot create"), std::string::npos) << missing.error();
}

TEST(WritePrivateFile, NeverReplacesAFile) {
  TempDir dir;
  ASSERT_TRUE(platform::WritePrivateFile(dir / "key.pem", "secret"));
  EXPECT_EQ(ReadFileBytes(dir / "key.pem"), "secret");
  auto again = platform::WritePrivateFile(dir / "key.pem", "other");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("cannot create"), std::string::npos) << again.error();
  EXPECT_EQ(ReadFileBytes(dir / "key.pem"), "secret");

  auto whole = platform::ReadWholeFile(dir / "key.pem");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, "secret");
  auto absent = platform::ReadWholeFile(dir / "absent");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("cannot open"), std::string::npos) << absent.error();
}

// Both attempts come from one process, so the lock has to exclude a second holder there too, and a
// refused attempt leaves its optional empty. Destroying the first lock releases it. A missing
// directory is a failure with a cause, not a lock held elsewhere.
TEST(DirectoryLock, KeepsASecondHolderOutUntilReleased) {
  TempDir dir;
  std::string cause;
  std::optional<platform::DirectoryLock> first;
  ASSERT_EQ(platform::DirectoryLock::Acquire(dir.path(), first, cause),
            platform::DirectoryLock::Outcome::kAcquired)
      << cause;
  std::optional<platform::DirectoryLock> second;
  EXPECT_EQ(platform::DirectoryLock::Acquire(dir.path(), second, cause),
            platform::DirectoryLock::Outcome::kHeldElsewhere);
  EXPECT_FALSE(second);
  first.reset();
  EXPECT_EQ(platform::DirectoryLock::Acquire(dir.path(), second, cause),
            platform::DirectoryLock::Outcome::kAcquired)
      << cause;

  std::optional<platform::DirectoryLock> missing;
  EXPECT_EQ(platform::DirectoryLock::Acquire(dir / "absent", missing, cause),
            platform::DirectoryLock::Outcome::kFailed);
  EXPECT_FALSE(cause.empty());
}

}  // namespace
