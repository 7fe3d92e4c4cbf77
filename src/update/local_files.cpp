// The two local-file operations of the content update: Adler-32 of a file and .lzma decoding.

#include "update/local_files.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace update {
namespace {

constexpr std::size_t kLzmaBuffer = 64 * 1024;
constexpr std::size_t kLzmaHeaderBytes = 13;  // properties, dictionary size, uncompressed size
// Input held back from the decoder until more arrives or the blob ends: liblzma 5.4 decodes an
// end marker after the last byte of a sized stream only when the two come in one call, and fails
// the marker as a data error when its input ended right at that byte. An end marker with the
// range coder's flush takes at most about 22 bytes.
constexpr std::size_t kLzmaLookahead = 64;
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

// Feeds a whole blob file to a decoder in pieces.
bool DecodeFromFile(const std::filesystem::path& source, LzmaFileDecoder& decoder) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::vector<char> piece(kLzmaBuffer);
  for (;;) {
    std::size_t got = 0;
    if (!ReadSome(in, piece.data(), piece.size(), got)) return false;
    if (got > 0 && !decoder.Write(piece.data(), got)) return false;
    if (got < piece.size()) return decoder.Finish();
  }
}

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
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);
  return FileAdler32(path, {buffer.get(), kChecksumPiece});
}

FileChecksum FileAdler32(const std::filesystem::path& path, std::span<char> buffer,
                         const std::stop_token& stop) {
  std::ifstream in(path, std::ios::binary);
  if (!in || buffer.empty()) return {};

  uLong adler = adler32(0L, Z_NULL, 0);
  std::uint64_t size = 0;
  for (;;) {
    if (stop.stop_requested()) return {};
    std::size_t got = 0;
    // A file that opens but cannot be read (a directory, an I/O error) counts as unopenable.
    if (!ReadSome(in, buffer.data(), buffer.size(), got)) return {};
    adler = adler32_z(adler, reinterpret_cast<const Bytef*>(buffer.data()), got);
    size += got;
    if (got < buffer.size()) break;
  }
  return {static_cast<std::uint32_t>(adler), size};
}

bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  LzmaFileDecoder decoder(target, {});
  return DecodeFromFile(source, decoder);
}

bool DecodeLzmaFile(const std::filesystem::path& source, const std::filesystem::path& target,
                    FileDigest& outputDigest, DecoderMemoryBudget* budget,
                    const std::stop_token& stop) {
  LzmaFileDecoder decoder(target, {.budget = budget, .stop = stop});
  if (!DecodeFromFile(source, decoder)) return false;
  outputDigest = decoder.content();
  return true;
}

bool DigestFile(const std::filesystem::path& path, FileDigest& digest,
                const std::stop_token& stop) {
  ContentDigester digester;
  std::ifstream in(path, std::ios::binary);
  if (!digester.ok() || !in) return false;
  std::vector<char> piece(kChecksumPiece);
  for (;;) {
    if (stop.stop_requested()) return false;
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

struct LzmaFileDecoder::State {
  std::ofstream out;
  ContentDigester content;
  std::optional<ContentDigester> blob;
  std::array<std::uint8_t, kLzmaHeaderBytes> header{};
  std::size_t headerBytes = 0;
  std::uint64_t declaredSize = kUnknownSize;
  DecoderMemoryShare share;
  LzmaStream stream;
  bool started = false;            // the header is in and the decoder set up
  bool ended = false;              // the stream is complete; anything after it fails the decode
  std::vector<std::uint8_t> held;  // at most kLzmaLookahead bytes not yet given to the decoder
  std::unique_ptr<std::array<std::uint8_t, kLzmaBuffer>> output =
      std::make_unique<std::array<std::uint8_t, kLzmaBuffer>>();
};

LzmaFileDecoder::LzmaFileDecoder(const std::filesystem::path& target, Options options)
    : target_(target), options_(std::move(options)) {
  Restart();
}

LzmaFileDecoder::~LzmaFileDecoder() = default;

namespace {

base::Error Damaged(std::string message, lzma_ret result) {
  return base::Fail(base::ErrorKind::Decode, std::move(message),
                    {base::ErrorCodeSpace::Lzma, static_cast<long>(result)});
}

base::Error DecoderFailure(lzma_ret result) {
  switch (result) {
    case LZMA_MEMLIMIT_ERROR:
      return Damaged("the blob's dictionary is larger than the decoder allows", result);
    case LZMA_MEM_ERROR:
      return Damaged("out of memory", result);
    case LZMA_FORMAT_ERROR:
    case LZMA_OPTIONS_ERROR:
      return Damaged("not an .lzma blob", result);
    case LZMA_BUF_ERROR:
      return Damaged("the blob ends early", result);
    default:
      return Damaged("the blob is damaged", result);
  }
}

base::Error DigestFailure() { return base::Fail("the digest of the content failed"); }

// A host that sends on after the blob: the blob is its stream and nothing more.
base::Error BytesAfterTheStream() {
  return base::Fail(base::ErrorKind::Decode, "bytes after the end of the blob's stream");
}

}  // namespace

bool LzmaFileDecoder::Fail(base::Error why) {
  failed_ = true;
  failure_ = std::move(why);
  state_.reset();  // closes the target and gives the decoder's memory back at once
  return false;
}

bool LzmaFileDecoder::Restart() {
  state_.reset();
  failed_ = false;
  failure_ = {};
  auto state = std::make_unique<State>();
  errno = 0;
  state->out.open(target_, std::ios::binary | std::ios::trunc);
  if (!state->out) return Fail(base::WriteFailure(errno, "cannot create " + target_.string()));
  if (options_.digestBlob) state->blob.emplace();
  if (!state->content.ok() || (state->blob && !state->blob->ok())) return Fail(DigestFailure());
  state_ = std::move(state);
  return true;
}

bool LzmaFileDecoder::Write(const void* data, std::size_t length) {
  if (failed_ || !state_) return false;
  State& state = *state_;
  if (state.blob && !state.blob->Update(data, length)) return Fail(DigestFailure());
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (!state.started) {
    // The header is read here to size the decoder's memory, then handed to liblzma, which reads
    // it again to set itself up.
    const std::size_t take = std::min(length, kLzmaHeaderBytes - state.headerBytes);
    std::copy_n(bytes, take, state.header.data() + state.headerBytes);
    state.headerBytes += take;
    bytes += take;
    length -= take;
    if (state.headerBytes < kLzmaHeaderBytes) return true;
    if (!Start()) return false;
  }
  return length == 0 || Feed(bytes, length);
}

bool LzmaFileDecoder::Start() {
  State& state = *state_;
  std::uint64_t declaredSize = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    declaredSize |= std::uint64_t{state.header[5 + i]} << (8 * i);
  }
  state.declaredSize = declaredSize;
  const std::uint64_t memory = LzmaDecoderMemory(state.header.data());
  if (options_.budget != nullptr && !state.share.Take(*options_.budget, memory, options_.stop)) {
    if (options_.stop.stop_requested()) return Fail(base::Fail(base::ErrorKind::Stop, "stopped"));
    return Fail(
        base::Fail(base::ErrorKind::Decode, "the blob's decoder needs " + std::to_string(memory) +
                                                " bytes, more than the decoder memory budget of " +
                                                std::to_string(options_.budget->total())));
  }
  if (const lzma_ret rc = lzma_alone_decoder(&*state.stream, kLzmaMemoryLimit); rc != LZMA_OK) {
    return Fail(DecoderFailure(rc));
  }
  state.started = true;
  return Feed(state.header.data(), state.header.size());
}

bool LzmaFileDecoder::Feed(const std::uint8_t* data, std::size_t length) {
  State& state = *state_;
  std::vector<std::uint8_t>& held = state.held;
  held.insert(held.end(), data, data + length);
  if (held.size() <= kLzmaLookahead) return true;
  const std::size_t ready = held.size() - kLzmaLookahead;
  if (!Decode(held.data(), ready, false)) return false;
  // The stream ended before the bytes still held: they come after it.
  if (state.ended) return Fail(BytesAfterTheStream());
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(ready));
  return true;
}

bool LzmaFileDecoder::Decode(const std::uint8_t* data, std::size_t length, bool finish) {
  State& state = *state_;
  // A blob is its stream and nothing more: a host that sends on after it is not followed.
  if (state.ended) return length == 0 || Fail(BytesAfterTheStream());
  lzma_stream& strm = *state.stream;
  std::array<std::uint8_t, kLzmaBuffer>& output = *state.output;
  strm.next_in = data;
  strm.avail_in = length;
  for (;;) {
    if (options_.stop.stop_requested()) {
      return Fail(base::Fail(base::ErrorKind::Stop, "stopped"));
    }
    strm.next_out = output.data();
    strm.avail_out = output.size();
    const std::uint64_t inBefore = strm.total_in;
    const lzma_ret rc = lzma_code(&strm, finish ? LZMA_FINISH : LZMA_RUN);

    const std::size_t produced = output.size() - strm.avail_out;
    if (produced > 0) {
      errno = 0;
      state.out.write(reinterpret_cast<const char*>(output.data()),
                      static_cast<std::streamsize>(produced));
      if (!state.out) return Fail(base::WriteFailure(errno, "cannot write " + target_.string()));
      if (!state.content.Update(output.data(), produced)) return Fail(DigestFailure());
    }

    if (rc == LZMA_STREAM_END) {
      if (strm.avail_in > 0) return Fail(BytesAfterTheStream());
      state.ended = true;
      return true;
    }
    // Corrupt data, the memory limit, input that ends early; with a size in the header, liblzma
    // takes only an end marker after the last byte, so anything else there fails too.
    if (rc != LZMA_OK) return Fail(DecoderFailure(rc));
    // Out of input and not held up by the output buffer: wait for the next piece.
    if (strm.avail_in == 0 && strm.avail_out > 0) {
      if (!finish) return true;
      if (produced == 0 && strm.total_in == inBefore) {
        // All input given and nothing more coming out. With a size in the header, liblzma waits
        // here for an end marker that may follow the last byte: without one the stream is
        // complete. Otherwise it was cut short.
        if (state.declaredSize == kUnknownSize || strm.total_out != state.declaredSize) {
          return Fail(DecoderFailure(LZMA_BUF_ERROR));
        }
        state.ended = true;
        return true;
      }
    }
  }
}

bool LzmaFileDecoder::Finish() {
  if (failed_ || !state_) return false;
  State& state = *state_;
  if (!state.started) {
    return Fail(base::Fail(base::ErrorKind::Decode, "the blob is shorter than its header"));
  }
  if (!Decode(state.held.data(), state.held.size(), true)) return false;
  // liblzma never writes past the declared size and fails on an end marker before it; without
  // a size the stream ends only at its end marker.
  if (!state.ended ||
      (state.declaredSize != kUnknownSize && (*state.stream).total_out != state.declaredSize)) {
    return Fail(DecoderFailure(LZMA_BUF_ERROR));
  }
  errno = 0;
  state.out.close();
  if (state.out.fail()) return Fail(base::WriteFailure(errno, "cannot write " + target_.string()));
  std::optional<FileDigest> content = state.content.Finish();
  std::optional<FileDigest> blob = state.blob ? state.blob->Finish() : std::nullopt;
  if (!content || (state.blob && !blob)) return Fail(DigestFailure());
  content_ = std::move(*content);
  if (blob) blobMd5_ = std::move(blob->md5);
  state_.reset();
  return true;
}

}  // namespace update
