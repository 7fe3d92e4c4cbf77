/*
 * Digests source files of several sizes, stores them as blobs in both forms and compares the
 * results with checksums and decoding done by other code. The digest comes first because its MD5
 * gives the blob its path and because WriteBlob checks the source against it. A second test makes
 * writes fail and looks for leftovers.
 */
#include "publish/blob_store.h"

#include <gtest/gtest.h>

#include "repository_reader.h"
#include "support/temp_dir.h"
#include "update/local_files.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

constexpr std::size_t kMiB = 1 << 20;

TEST(BlobStore, DigestAndBlobAgreeWithIndependentChecksumsAtPieceBoundaries) {
  testing_support::TempDir dir;
  // The sizes end a file just before, exactly at and just after the first 1 MiB piece; zero covers
  // a file without any piece.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kMiB - 1, kMiB, kMiB + 1}) {
    SCOPED_TRACE(size);
    const auto content =
        publish_testing::GeneratedContent(size, static_cast<std::uint32_t>(size), true);
    const fs::path source = dir / "source";
    WriteFileBytes(source, content);

    auto digest = publish::DigestFile(source, nullptr, nullptr);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->md5, publish_testing::Md5HexOf(content));
    EXPECT_EQ(digest->adler32, update::FileAdler32(source).adler32);
    EXPECT_EQ(digest->size, size);

    for (std::uint8_t fileType : {1, 2}) {
      // The path depends on the MD5 and not on the form, so the second pass replaces the LZMA blob
      // with a plain copy.
      const fs::path blob = publish::BlobPath(dir.path() / "repo", digest->md5);
      std::atomic<std::uint64_t> progress{0};
      auto written = publish::WriteBlob({source, blob, fileType, *digest, 0}, &progress, nullptr);
      ASSERT_TRUE(written) << written.error();
      EXPECT_EQ(*written, fs::file_size(blob));
      // Progress counts source bytes, not bytes written, so it equals the size for a compressed
      // blob too.
      EXPECT_EQ(progress.load(), size);
      EXPECT_TRUE(publish::BlobHasForm(blob, fileType, *digest));
      EXPECT_FALSE(publish::BlobHasForm(blob, fileType == 1 ? 2 : 1, *digest));
      if (fileType == 1) {
        ASSERT_TRUE(update::DecodeLzmaFile(blob, dir / "decoded"));
        EXPECT_TRUE(ReadFileBytes(dir / "decoded") == content);
      } else {
        EXPECT_TRUE(ReadFileBytes(blob) == content);
      }
    }
  }
}

TEST(BlobStore, ABlobIsNeverLeftHalfWritten) {
  testing_support::TempDir dir;
  const fs::path source = dir / "source";
  WriteFileBytes(source, publish_testing::GeneratedContent(3 * kMiB, 1, false));
  auto digest = publish::DigestFile(source, nullptr, nullptr);
  ASSERT_TRUE(digest);
  const fs::path blob = publish::BlobPath(dir.path() / "repo", digest->md5);

  // The file changed after its checksums were taken.
  WriteFileBytes(source, publish_testing::GeneratedContent(3 * kMiB, 2, false));
  auto changed = publish::WriteBlob({source, blob, 1, *digest, 0}, nullptr, nullptr);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find("changed while"), std::string::npos) << changed.error();

  const std::atomic<bool> cancel{true};
  auto cancelled = publish::WriteBlob({source, blob, 2, *digest, 0}, nullptr, &cancel);
  ASSERT_FALSE(cancelled);

  // fs::is_empty throws for a missing path, so this also needs WriteBlob to have created the
  // directory.
  EXPECT_TRUE(fs::is_empty(blob.parent_path())) << "a temporary file or blob stayed behind";
}

}  // namespace
