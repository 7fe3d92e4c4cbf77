#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

struct evp_md_ctx_st;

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

// Adler-32, MD5 and size of content handed over in pieces, as it is written.
class ContentDigester {
 public:
  ContentDigester();
  bool ok() const { return md5_ != nullptr; }
  bool Update(const void* data, std::size_t length);
  // Once, after the last piece; empty when the digest cannot be finished.
  std::optional<FileDigest> Finish();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> md5_;
  std::uint32_t adler_ = 1;
  std::uint64_t size_ = 0;
};

// Adler-32 and MD5 of the whole file in one read. False when it cannot be opened or read.
bool DigestFile(const std::filesystem::path& path, FileDigest& digest);

// Memory the LZMA decoders running at once may hold together. A decoder allocates the whole
// dictionary its header names, so several workers decoding at once could exhaust a 32-bit
// process; each decode holds its share for as long as it runs and waits while there is none.
class DecoderMemoryBudget {
 public:
  explicit DecoderMemoryBudget(std::uint64_t bytes) : total_(bytes), free_(bytes) {}
  DecoderMemoryBudget(const DecoderMemoryBudget&) = delete;
  DecoderMemoryBudget& operator=(const DecoderMemoryBudget&) = delete;

  // Waits until `bytes` are free and holds them; false at once when they exceed the budget, and
  // false when a stop is requested while it waits.
  bool Acquire(std::uint64_t bytes, const std::stop_token& stop = {});
  void Release(std::uint64_t bytes);

  std::uint64_t total() const { return total_; }
  // The most held at one time so far.
  std::uint64_t peak() const;

 private:
  const std::uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  std::uint64_t free_;
  std::uint64_t peak_ = 0;
};

// Holds a decoder's share of a budget until it goes out of scope.
class DecoderMemoryShare {
 public:
  DecoderMemoryShare() = default;
  DecoderMemoryShare(const DecoderMemoryShare&) = delete;
  DecoderMemoryShare& operator=(const DecoderMemoryShare&) = delete;
  ~DecoderMemoryShare();
  // DecoderMemoryBudget::Acquire, released by the destructor when it succeeds.
  bool Take(DecoderMemoryBudget& budget, std::uint64_t bytes, const std::stop_token& stop);

 private:
  DecoderMemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// What a decoder of the blob whose header is `header` (13 bytes) allocates, about: the
// dictionary and the probability tables of its literal coder, plus a margin.
std::uint64_t LzmaDecoderMemory(const std::uint8_t* header);

// DecodeLzmaFile that digests the decoded bytes as it writes them, so the result need not be
// read back; `outputDigest` is filled only on success. With a `budget`, the decoder's memory is
// held from it while decoding. A stop request ends the decode, which then fails.
bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    FileDigest& outputDigest, DecoderMemoryBudget* budget = nullptr,
                    const std::stop_token& stop = {});

}  // namespace update
