#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"

struct evp_md_ctx_st;

namespace update {

struct FileChecksum {
  std::uint32_t adler32 = 0;
  std::uint64_t size = 0;
};

// zlib's Adler-32 (initial value 1) of the whole file and its size; {0, 0} when the file cannot
// be opened. Reads in large pieces: the checksum does not depend on the piece size.
FileChecksum FileAdler32(const std::filesystem::path& path);
// The same through the caller's buffer, which a scan of many files reuses. A stop request ends
// the read between two pieces, with {0, 0}: a large file is not read to its end first.
FileChecksum FileAdler32(const std::filesystem::path& path, std::span<char> buffer,
                         const std::stop_token& stop = {});
// The buffer size FileAdler32 reads with.
inline constexpr std::size_t kChecksumPiece = std::size_t{1} << 20;

// Decodes a blob in the LZMA-alone (.lzma) format into `target` (created or truncated), with or
// without the uncompressed size in its header. False on a short header, a decoder error, input
// that ends early, bytes after the end of the stream or a short write; the target is left as
// written.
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

// Adler-32 and MD5 of the whole file in one read. False when it cannot be opened or read, and
// when a stop request ends the read between two pieces.
bool DigestFile(const std::filesystem::path& path, FileDigest& digest,
                const std::stop_token& stop = {});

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

// Decodes an .lzma blob handed over in pieces, as it arrives from the network, into `target`
// (created or truncated), digesting the decoded bytes in the same pass: the blob itself never
// needs to be stored. The decoder's memory is taken from `budget` (when given) once the header
// is in, and held until the decoder is destroyed. Input after the end of the stream fails the
// decode: a blob is its stream and nothing more.
class LzmaFileDecoder {
 public:
  struct Options {
    DecoderMemoryBudget* budget = nullptr;
    std::stop_token stop{};
    // Also the MD5 of the blob's own bytes, for repositories that name a file by its blob.
    bool digestBlob = false;
  };

  LzmaFileDecoder(const std::filesystem::path& target, Options options);
  LzmaFileDecoder(const LzmaFileDecoder&) = delete;
  LzmaFileDecoder& operator=(const LzmaFileDecoder&) = delete;
  ~LzmaFileDecoder();

  // False once the data cannot be decoded or written (and from then on): a damaged blob, a
  // dictionary beyond the memory budget, a full disk or a stop request.
  bool Write(const void* data, std::size_t length);
  // The blob starts over from its first byte: the target is truncated, the digests reset.
  bool Restart();
  // After the last piece: true when the stream is complete and the target fully written. The
  // digests are valid only then.
  bool Finish();
  bool failed() const { return failed_; }
  // Why, once failed: kind Decode with liblzma's result, Write or Space with the system's error,
  // or Stop.
  const base::Error& failure() const { return failure_; }
  const FileDigest& content() const { return content_; }
  // Empty unless the options asked for it.
  const std::string& blobMd5() const { return blobMd5_; }

 private:
  bool Start();
  // Hands input on to Decode, always keeping the last bytes back until more come or Finish.
  bool Feed(const std::uint8_t* data, std::size_t length);
  bool Decode(const std::uint8_t* data, std::size_t length, bool finish);
  bool Fail(base::Error why);

  std::filesystem::path target_;
  Options options_;
  struct State;
  std::unique_ptr<State> state_;
  bool failed_ = false;
  base::Error failure_;
  FileDigest content_;
  std::string blobMd5_;
};

}  // namespace update
