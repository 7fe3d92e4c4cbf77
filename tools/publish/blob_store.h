#pragma once

// Blobs: the file contents of the repository, named by the MD5 of the content and stored at
// blobs/<first two hex digits>/<md5>.jpg. Plain files are stored in the LZMA-alone format,
// containers as they are.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace publish {

struct ContentDigest {
  std::string md5;  // 32 lowercase hex digits
  std::uint32_t adler32 = 1;
  std::uint64_t size = 0;
  std::string head;  // the first bytes, enough to tell a stored container from an LZMA blob

  bool operator==(const ContentDigest&) const = default;
};

// Counts bytes as they are read, for progress; may be null.
using ByteCounter = std::atomic<std::uint64_t>;

// Asked between pieces of a file so that a long file can be abandoned; may be null.
using CancelFlag = std::atomic<bool>;

std::string Md5Hex(std::string_view bytes);

// One streaming pass computes everything a record needs from the content.
base::Result<ContentDigest> DigestFile(const std::filesystem::path& path, ByteCounter* progress,
                                       const CancelFlag* cancel);

std::filesystem::path BlobPath(const std::filesystem::path& repositoryRoot, std::string_view md5);

// Whether an existing blob holds this content in the form its file type needs, judged by its
// size and first bytes: the same content may have been published before as the other type.
bool BlobHasForm(const std::filesystem::path& blob, std::uint8_t fileType,
                 const ContentDigest& content);

struct BlobJob {
  std::filesystem::path source;
  std::filesystem::path blob;
  std::uint8_t fileType = 1;
  ContentDigest expected;  // the content must still match, or the records would lie
  std::uint32_t preset = 6;
};

// Writes the blob (creating its directory) and returns its size. The source is streamed through
// bounded buffers whatever its size.
base::Result<std::uint64_t> WriteBlob(const BlobJob& job, ByteCounter* progress,
                                      const CancelFlag* cancel);
// The size WriteBlob would write, from the same encoding; nothing is written.
base::Result<std::uint64_t> MeasureBlob(const BlobJob& job, ByteCounter* progress,
                                        const CancelFlag* cancel);

}  // namespace publish
