#include "publish/blob_store.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "update/format/repository.h"

namespace publish {
namespace {

constexpr std::size_t kPieceSize = 1 << 20;
// BlobHasForm reads this many bytes of a blob and parses the LZMA header from them, so it must not
// be less than kLzmaHeaderSize.
constexpr std::size_t kHeadBytes = 16;
// LZMA-alone header: properties byte, 32-bit dictionary size, 64-bit uncompressed size.
constexpr std::size_t kLzmaHeaderSize = 13;
// The properties byte is (pb * 5 + lp) * 9 + lc with pb and lp up to 4 and lc up to 8. The largest
// value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first invalid one.
constexpr unsigned kLzmaMaxProperties = 9 * 5 * 5;

// MD5, Adler-32, size and the first bytes of a stream of pieces.
class ContentHasher {
 public:
  ContentHasher() : md5_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // A failed setup leaves md5_ null, which is what ok() reports.
    if (!md5_ || EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1) md5_.reset();
  }
  bool ok() const { return md5_ != nullptr; }

  void Update(const unsigned char* data, std::size_t length) {
    EVP_DigestUpdate(md5_.get(), data, length);
    // The running checksum is passed back in, so the result does not depend on how the content is
    // split. It starts at 1, the Adler-32 value of empty input.
    digest_.adler32 =
        static_cast<std::uint32_t>(adler32_z(digest_.adler32, data, static_cast<z_size_t>(length)));
    // The head may fill over several pieces: after a first piece of 10 bytes, the next one adds at
    // most 6.
    if (digest_.head.size() < kHeadBytes) {
      digest_.head.append(reinterpret_cast<const char*>(data),
                          std::min(length, kHeadBytes - digest_.head.size()));
    }
    digest_.size += length;
  }

  // Call it once, as the last step: it finalises the MD5 context and moves the digest out of the
  // hasher.
  ContentDigest Finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(md5_.get(), md.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
      digest_.md5 += kHex[md[i] >> 4];
      digest_.md5 += kHex[md[i] & 15];
    }
    return std::move(digest_);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5_;
  ContentDigest digest_;
};

bool Cancelled(const CancelFlag* cancel) { return cancel != nullptr && cancel->load(); }

base::Error CancelledError() { return base::Fail("interrupted"); }

// Reads the whole source, handing each piece to `consume` after hashing it; the content must
// match `expected` at the end.
template <typename Consume>
base::Status StreamSource(const BlobJob& job, ByteCounter* progress, const CancelFlag* cancel,
                          Consume&& consume) {
  auto input = platform::InputFile::Open(job.source);
  if (!input) return base::Fail(input.error());
  ContentHasher hasher;
  if (!hasher.ok()) return base::Fail("MD5 is not available from the crypto library");
  std::vector<unsigned char> piece(kPieceSize);
  while (true) {
    if (Cancelled(cancel)) return CancelledError();
    auto got = input->Read(piece.data(), piece.size());
    if (!got) return base::Fail(got.error());
    hasher.Update(piece.data(), *got);
    if (auto status = consume(piece.data(), *got); !status) return status;
    if (progress != nullptr) *progress += *got;
    if (*got == 0) break;
  }
  if (hasher.Finish() != job.expected) {
    return base::Fail(job.source.string() + " changed while it was being published; run again");
  }
  return {};
}

// A dictionary beyond the file's size buys nothing, but every decoder allocates all of it (64 MiB
// at preset 9, for a file of 4 bytes): the preset's size, or the file's size rounded up to a power
// of two if that is smaller, at least liblzma's minimum of 4 KiB.
std::uint32_t DictionarySizeFor(std::uint32_t presetSize, std::uint64_t fileSize) {
  // For a preset size of 8 MiB, a 5000-byte file goes from 4096 to 8192 and stops there, a 4-byte
  // file stays at 4096, and a 100 MiB file stops at 8 MiB. The final min covers a preset size that
  // doubling would overshoot.
  std::uint64_t size = LZMA_DICT_SIZE_MIN;
  while (size < fileSize && size < presetSize) size <<= 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, presetSize));
}

// Where a dry run's blob goes: only its size is kept.
class ByteCount {
 public:
  base::Status Write(const void* /*data*/, std::size_t length) {
    size_ += length;
    return {};
  }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_ = 0;
};

class LzmaEncoder {
 public:
  ~LzmaEncoder() { lzma_end(&stream_); }

  // The raw LZMA1 coder without an end marker: the header states the exact size, which is the
  // form every LZMA-alone decoder reads.
  template <typename Out>
  base::Status Start(std::uint32_t preset, std::uint64_t size, Out& out) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, preset)) return base::Fail("invalid LZMA preset");
    options.ext_flags = 0;
    options.dict_size = DictionarySizeFor(options.dict_size, size);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&stream_, filters) != LZMA_OK) {
      return base::Fail("cannot start the LZMA encoder (out of memory?)");
    }
    std::array<std::uint8_t, kLzmaHeaderSize> header{};
    header[0] = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i)
      header[1 + i] = static_cast<std::uint8_t>(options.dict_size >> (8 * i));
    for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return out.Write(header.data(), header.size());
  }

  // An empty piece finishes the stream.
  template <typename Out>
  base::Status Feed(const unsigned char* data, std::size_t length, Out& out) {
    const lzma_action action = length == 0 ? LZMA_FINISH : LZMA_RUN;
    stream_.next_in = data;
    stream_.avail_in = length;
    while (true) {
      stream_.next_out = buffer_.data();
      stream_.avail_out = buffer_.size();
      const lzma_ret result = lzma_code(&stream_, action);
      if (result != LZMA_OK && result != LZMA_STREAM_END) {
        return base::Fail("LZMA encoder error " + std::to_string(static_cast<int>(result)));
      }
      const std::size_t produced = buffer_.size() - stream_.avail_out;
      if (produced > 0) {
        if (auto status = out.Write(buffer_.data(), produced); !status) return status;
      }
      if (result == LZMA_STREAM_END) return {};
      if (action == LZMA_RUN && stream_.avail_in == 0 && stream_.avail_out != 0) return {};
    }
  }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kPieceSize);
};

}  // namespace

std::string Md5Hex(std::string_view bytes) {
  ContentHasher hasher;
  hasher.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hasher.Finish().md5;
}

base::Result<ContentDigest> DigestFile(const std::filesystem::path& path, ByteCounter* progress,
                                       const CancelFlag* cancel) {
  auto input = platform::InputFile::Open(path);
  if (!input) return base::Fail(input.error());
  ContentHasher hasher;
  if (!hasher.ok()) return base::Fail("MD5 is not available from the crypto library");
  std::vector<unsigned char> piece(kPieceSize);
  while (true) {
    if (Cancelled(cancel)) return CancelledError();
    auto got = input->Read(piece.data(), piece.size());
    if (!got) return base::Fail(got.error());
    if (*got == 0) return hasher.Finish();
    hasher.Update(piece.data(), *got);
    if (progress != nullptr) *progress += *got;
  }
}

std::filesystem::path BlobPath(const std::filesystem::path& repositoryRoot, std::string_view md5) {
  return repositoryRoot / "blobs" / std::string(md5.substr(0, 2)) / (std::string(md5) + ".jpg");
}

bool BlobHasForm(const std::filesystem::path& blob, std::uint8_t fileType,
                 const ContentDigest& content) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(blob, error)) return false;
  const auto size = std::filesystem::file_size(blob, error);
  if (error) return false;
  auto input = platform::InputFile::Open(blob);
  if (!input) return false;
  std::array<unsigned char, kHeadBytes> head{};
  std::size_t have = 0;
  while (have < head.size()) {
    auto got = input->Read(head.data() + have, head.size() - have);
    if (!got || *got == 0) break;
    have += *got;
  }
  if (fileType == update::kFilePlain) {
    if (size < kLzmaHeaderSize || have < kLzmaHeaderSize || head[0] >= kLzmaMaxProperties) {
      return false;
    }
    std::uint64_t statedSize = 0;
    for (int i = 7; i >= 0; --i) statedSize = statedSize << 8 | head[5 + i];
    return statedSize == content.size;
  }
  return size == content.size && have == std::min<std::size_t>(size, head.size()) &&
         std::memcmp(head.data(), content.head.data(), std::min(have, content.head.size())) == 0;
}

namespace {

template <typename Out>
base::Status EncodeBlob(const BlobJob& job, ByteCounter* progress, const CancelFlag* cancel,
                        Out& out) {
  if (job.fileType != update::kFilePlain) {
    return StreamSource(job, progress, cancel, [&](const unsigned char* data, std::size_t length) {
      return length == 0 ? base::Status() : out.Write(data, length);
    });
  }
  LzmaEncoder encoder;
  if (auto status = encoder.Start(job.preset, job.expected.size, out); !status) return status;
  return StreamSource(job, progress, cancel, [&](const unsigned char* data, std::size_t length) {
    return encoder.Feed(data, length, out);
  });
}

}  // namespace

base::Result<std::uint64_t> WriteBlob(const BlobJob& job, ByteCounter* progress,
                                      const CancelFlag* cancel) {
  std::error_code error;
  std::filesystem::create_directories(job.blob.parent_path(), error);
  if (error) {
    return base::Fail("cannot create " + job.blob.parent_path().string() + ": " + error.message());
  }
  auto out = platform::StagedFile::Create(job.blob);
  if (!out) return base::Fail(out.error());
  if (auto status = EncodeBlob(job, progress, cancel, *out); !status) {
    return base::Fail(status.error());
  }
  const std::uint64_t size = out->size();
  if (auto status = out->Commit(); !status) return base::Fail(status.error());
  return size;
}

base::Result<std::uint64_t> MeasureBlob(const BlobJob& job, ByteCounter* progress,
                                        const CancelFlag* cancel) {
  ByteCount out;
  if (auto status = EncodeBlob(job, progress, cancel, out); !status) {
    return base::Fail(status.error());
  }
  return out.size();
}

}  // namespace publish
