/*
 * Exercises whole-file replacement and size-limited reading against real files in a fresh
 * temporary directory. Replacement is judged by what is on disk afterwards: the content, and the
 * number of directory entries, which would give away a leftover temporary file. Reading is judged
 * by its status, as each cause of failure has to stay distinguishable.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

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
  // The explicit length keeps the NUL and the b after it, so content cut at a NUL would be
  // noticed.
  ASSERT_TRUE(platform::ReplaceFileAtomically(file, std::string("a\0b", 3)));
  EXPECT_EQ(ReadFileBytes(file), std::string("a\0b", 3));
  // The empty braces make the end iterator, so the distance is the number of entries: update.ini
  // alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ReplaceFileAtomically, FailureLeavesNothingBehind) {
  TempDir dir;
  // A directory in the way: the rename fails, whoever runs the test.
  const auto blocked = dir / "config.json";
  std::filesystem::create_directory(blocked);
  WriteFileBytes(blocked / "inside", "kept");
  EXPECT_FALSE(platform::ReplaceFileAtomically(blocked, "new"));
  EXPECT_EQ(ReadFileBytes(blocked / "inside"), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  EXPECT_FALSE(platform::ReplaceFileAtomically(dir / "missing-dir" / "file", "new"));
}

}  // namespace

namespace {

TEST(ReadFileContents, ReportsWhyNothingWasRead) {
  TempDir dir;
  WriteFileBytes(dir / "small", std::string("ab\0c", 4));
  auto ok = platform::ReadFileContents(dir / "small", 4);
  EXPECT_EQ(ok.status, platform::ReadStatus::kOk);
  EXPECT_EQ(ok.bytes, std::string("ab\0c", 4));

  // The limit is inclusive: four bytes pass with 4 and are refused with 3.
  EXPECT_EQ(platform::ReadFileContents(dir / "small", 3).status, platform::ReadStatus::kTooLarge);
  EXPECT_EQ(platform::ReadFileContents(dir / "absent", 10).status, platform::ReadStatus::kAbsent);
  // A missing parent counts as absent too, not as a failure.
  EXPECT_EQ(platform::ReadFileContents(dir / "absent" / "x", 10).status,
            platform::ReadStatus::kAbsent);
  EXPECT_EQ(platform::ReadFileContents(dir.path(), 10).status, platform::ReadStatus::kFailed);
}

}  // namespace
