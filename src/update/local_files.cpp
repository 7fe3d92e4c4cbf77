// The two local-file operations of the content update: Adler-32 of a file and .lzma decoding.

#include "update/local_files.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace update {
namespace {

constexpr std::size_t kChecksumPiece = std::size_t{1} << 20;
constexpr std::size_t kLzmaBuffer = 64 * 1024;
constexpr std::size_t kLzmaHeaderBytes = 13;  // properties, dictionary size, uncompressed size
constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
// The decoder's dictionary is the bulk of its memory; a header asking for more than this fails.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// lzma_end on every path out of DecodeLzmaFile.
class LzmaStream {
 public:
  LzmaStream() = default;
  LzmaStream(const LzmaStream&) = delete;
  LzmaStream& operator=(const LzmaStream&) = delete;
  ~LzmaStream() { lzma_end(&stream_); }
  lzma_stream& operator*() { return stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// Reads up to `size` bytes; fewer only at the end of the file. False on a read error.
bool ReadSome(std::ifstream& in, char* data, std::size_t size, std::size_t& got) {
  in.read(data, static_cast<std::streamsize>(size));
  got = static_cast<std::size_t>(in.gcount());
  return !in.bad() && (got == size || in.eof());
}

bool Decode(const std::filesystem::path& source, const std::filesystem::path& target,
            ContentDigester* digester, DecoderMemoryBudget* budget, const std::stop_token& stop);

}  // namespace

bool DecoderMemoryBudget::Acquire(std::uint64_t bytes, const std::stop_token& stop) {
  if (bytes > total_) return false;
  std::unique_lock lock(mutex_);
  if (!released_.wait(lock, stop, [&] { return free_ >= bytes; })) return false;
  free_ -= bytes;
  peak_ = std::max(peak_, total_ - free_);
  return true;
}

void DecoderMemoryBudget::Release(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    free_ += bytes;
  }
  released_.notify_all();
}

bool DecoderMemoryShare::Take(DecoderMemoryBudget& budget, std::uint64_t bytes,
                              const std::stop_token& stop) {
  if (!budget.Acquire(bytes, stop)) return false;
  budget_ = &budget;
  bytes_ = bytes;
  return true;
}

DecoderMemoryShare::~DecoderMemoryShare() {
  if (budget_ != nullptr) budget_->Release(bytes_);
}

ContentDigester::ContentDigester() : md5_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (md5_ && EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1) md5_.reset();
}

bool ContentDigester::Update(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const Bytef*>(data);
  // zlib takes 32-bit lengths.
  for (std::size_t done = 0; done < length;) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(length - done, 1u << 30));
    adler_ = static_cast<std::uint32_t>(adler32(adler_, bytes + done, piece));
    done += piece;
  }
  size_ += length;
  return EVP_DigestUpdate(md5_.get(), data, length) == 1;
}

std::optional<FileDigest> ContentDigester::Finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md5_.get(), md, &length) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  FileDigest digest;
  digest.adler32 = adler_;
  digest.size = size_;
  for (unsigned int i = 0; i < length; ++i) {
    digest.md5 += kHex[md[i] >> 4];
    digest.md5 += kHex[md[i] & 15];
  }
  return digest;
}

std::uint64_t DecoderMemoryBudget::peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

std::uint64_t LzmaDecoderMemory(const std::uint8_t* header) {
  std::uint32_t properties = header[0];
  const std::uint32_t lc = properties % 9;
  properties /= 9;
  const std::uint32_t lp = properties % 5;
  std::uint64_t dictionary = 0;
  for (int i = 3; i >= 0; --i) dictionary = dictionary << 8 | header[1 + i];
  dictionary = std::max<std::uint64_t>(dictionary, LZMA_DICT_SIZE_MIN);
  // 16-bit probabilities, 0x300 of them per literal state; the rest of the decoder is small.
  const std::uint64_t literalTables = (std::uint64_t{0x300} << std::min(lc + lp, 12u)) * 2;
  return dictionary + literalTables + (std::uint64_t{64} << 10);
}

FileChecksum FileAdler32(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};

  std::vector<char> piece(kChecksumPiece);
  uLong adler = adler32(0L, Z_NULL, 0);
  std::uint64_t size = 0;
  for (;;) {
    std::size_t got = 0;
    // A file that opens but cannot be read (a directory, an I/O error) counts as unopenable.
    if (!ReadSome(in, piece.data(), piece.size(), got)) return {};
    adler = adler32(adler, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(got));
    size += got;
    if (got < piece.size()) break;
  }
  return {static_cast<std::uint32_t>(adler), size};
}

bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  return Decode(source, target, nullptr, nullptr, {});
}

bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    FileDigest& outputDigest, DecoderMemoryBudget* budget,
                    const std::stop_token& stop) {
  ContentDigester digester;
  if (!digester.ok() || !Decode(source, target, &digester, budget, stop)) return false;
  std::optional<FileDigest> digest = digester.Finish();
  if (!digest) return false;
  outputDigest = std::move(*digest);
  return true;
}

bool DigestFile(const std::filesystem::path& path, FileDigest& digest) {
  ContentDigester digester;
  std::ifstream in(path, std::ios::binary);
  if (!digester.ok() || !in) return false;
  std::vector<char> piece(kChecksumPiece);
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(in, piece.data(), piece.size(), got)) return false;
    if (!digester.Update(piece.data(), got)) return false;
    if (got < piece.size()) break;
  }
  std::optional<FileDigest> result = digester.Finish();
  if (!result) return false;
  digest = std::move(*result);
  return true;
}

namespace {

bool Decode(const std::filesystem::path& source, const std::filesystem::path& target,
            ContentDigester* digester, DecoderMemoryBudget* budget, const std::stop_token& stop) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return false;

  auto input = std::make_unique<std::array<std::uint8_t, kLzmaBuffer>>();
  auto output = std::make_unique<std::array<std::uint8_t, kLzmaBuffer>>();

  // The header is read here (a short one fails) and then handed to liblzma, which reads it
  // again to set itself up.
  std::size_t got = 0;
  if (!ReadSome(in, reinterpret_cast<char*>(input->data()), kLzmaHeaderBytes, got) ||
      got < kLzmaHeaderBytes) {
    return false;
  }
  std::uint64_t declaredSize = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    declaredSize |= std::uint64_t{(*input)[5 + i]} << (8 * i);
  }

  DecoderMemoryShare share;
  if (budget != nullptr && !share.Take(*budget, LzmaDecoderMemory(input->data()), stop)) {
    return false;
  }
  LzmaStream stream;
  lzma_stream& strm = *stream;
  if (lzma_alone_decoder(&strm, kLzmaMemoryLimit) != LZMA_OK) return false;

  strm.next_in = input->data();
  strm.avail_in = got;
  bool inputEnded = false;
  for (;;) {
    if (stop.stop_requested()) return false;
    if (strm.avail_in == 0 && !inputEnded) {
      if (!ReadSome(in, reinterpret_cast<char*>(input->data()), input->size(), got)) return false;
      strm.next_in = input->data();
      strm.avail_in = got;
      inputEnded = got < input->size();
    }
    strm.next_out = output->data();
    strm.avail_out = output->size();
    const std::uint64_t inBefore = strm.total_in;
    const lzma_ret rc = lzma_code(&strm, inputEnded ? LZMA_FINISH : LZMA_RUN);

    const std::size_t produced = output->size() - strm.avail_out;
    if (produced > 0) {
      out.write(reinterpret_cast<const char*>(output->data()),
                static_cast<std::streamsize>(produced));
      if (!out) return false;
      if (digester != nullptr && !digester->Update(output->data(), produced)) return false;
    }

    if (rc == LZMA_STREAM_END) break;
    // With a size in the header, decoding is over once that many bytes are out, whatever
    // follows them: liblzma 5.4 looks for an end marker right after the last byte and calls
    // anything else a data error, where the LZMA SDK simply stops.
    if (declaredSize != kUnknownSize && strm.total_out == declaredSize &&
        (rc == LZMA_OK || rc == LZMA_DATA_ERROR)) {
      break;
    }
    if (rc != LZMA_OK) return false;  // corrupt data, memory limit, input ended early
    // With all input given and neither input taken nor output made, the stream is cut short.
    if (inputEnded && strm.avail_in == 0 && produced == 0 && strm.total_in == inBefore) {
      return false;
    }
  }

  // liblzma never writes past the declared size and fails on an end marker before it; without
  // a size the stream ends only at its end marker.
  if (declaredSize != kUnknownSize && strm.total_out != declaredSize) return false;

  out.close();
  return !out.fail();
}

}  // namespace

}  // namespace update
