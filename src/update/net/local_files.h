#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace update {

struct FileChecksum {
  std::uint32_t adler32 = 0;
  std::uint64_t size = 0;
};

// zlib's Adler-32 (initial value 1) of the whole file and its size; {0, 0} when the file cannot
// be opened. Reads in large pieces: the checksum does not depend on the piece size.
FileChecksum FileAdler32(const std::filesystem::path& path);

// Decodes a blob in the LZMA-alone (.lzma) format into `target` (created or truncated), with or
// without the uncompressed size in its header. False on a short header, a decoder error, input
// that ends early or a short write; the target is left as written.
bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target);

// What an applied file is checked against: Adler-32 (initial value 1) and MD5 of the content.
struct FileDigest {
  std::uint32_t adler32 = 1;
  std::string md5;  // 32 lowercase hexadecimal digits
  std::uint64_t size = 0;
};

// Adler-32 and MD5 of the whole file in one read. False when it cannot be opened or read.
bool DigestFile(const std::filesystem::path& path, FileDigest& digest);

// DecodeLzmaFile that digests the decoded bytes as it writes them, so the result need not be
// read back; `outputDigest` is filled only on success.
bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    FileDigest& outputDigest);

}  // namespace update
