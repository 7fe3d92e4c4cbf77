// The digests an applied file is checked against, computed in one read or while decoding.

#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"
#include "update/local_files.h"

namespace {

using namespace engine_testing;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(FileDigestTest, OneReadGivesAdler32Md5AndSize) {
  TempDir dir;
  // Empty, shorter than one read, and more than three reads of 1 MiB.
  for (const std::string& content : {std::string(), std::string("abc"), Content(3 << 20 | 17, 1)}) {
    SCOPED_TRACE(content.size());
    WriteFileBytes(dir / "file", content);
    update::FileDigest digest;
    ASSERT_TRUE(update::DigestFile(dir / "file", digest));
    EXPECT_EQ(digest.adler32, Adler32(content));
    EXPECT_EQ(digest.md5, Md5Hex(content));
    EXPECT_EQ(digest.size, content.size());
  }
  update::FileDigest untouched;
  EXPECT_FALSE(update::DigestFile(dir / "missing", untouched));
  EXPECT_FALSE(update::DigestFile(dir.path(), untouched));
  EXPECT_EQ(untouched.md5, "");
}

TEST(FileDigestTest, DecodingDigestsWhatItWrites) {
  TempDir dir;
  const std::string content = Content(700000, 2, true) + Content(300000, 3);
  WriteFileBytes(dir / "blob", LzmaAlone(content));

  update::FileDigest digest;
  ASSERT_TRUE(update::DecodeLzmaFile(dir / "blob", dir / "out", digest));
  EXPECT_EQ(ReadFileBytes(dir / "out"), content);
  EXPECT_EQ(digest.adler32, Adler32(content));
  EXPECT_EQ(digest.md5, Md5Hex(content));
  EXPECT_EQ(digest.size, content.size());

  // A blob cut short fails and leaves the digest as it was.
  const std::string blob = LzmaAlone(content);
  WriteFileBytes(dir / "cut", blob.substr(0, blob.size() / 2));
  update::FileDigest failed;
  EXPECT_FALSE(update::DecodeLzmaFile(dir / "cut", dir / "out", failed));
  EXPECT_EQ(failed.md5, "");
}

}  // namespace
