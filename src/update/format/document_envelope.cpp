// The envelope of the update documents: Base64, gzip, Blowfish-ECB, text up to the first NUL.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "update/format/repository.h"

namespace update {
namespace {

constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;  // CRC-32 and length
constexpr std::size_t kMaxDeflateRatio = 1032;
constexpr std::size_t kFirstOutputBytes = 64 * 1024;

constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

// inflateEnd on every path out of Gunzip.
class InflateStream {
 public:
  InflateStream() = default;
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  ~InflateStream() {
    if (initialised_) inflateEnd(&stream_);
  }

  bool Init() {
    initialised_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;  // gzip wrapper only
    return initialised_;
  }
  z_stream& operator*() { return stream_; }

 private:
  z_stream stream_{};
  bool initialised_ = false;
};

// An Error, never a std::string: Result<std::string> would take a string as its value.
base::Error Damaged(std::string message) {
  return base::Fail(base::ErrorKind::Decode, std::move(message));
}

base::Error ZlibFailure(const z_stream& stream, const char* fallback) {
  return Damaged(std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : fallback));
}

base::Error TooLarge(std::size_t limit) {
  return base::Fail(base::ErrorKind::BodyLimit,
                    "gzip: document larger than " + std::to_string(limit) + " bytes");
}

// Every document is a JSON object, and JSON text holds no control characters but its white
// space. A wrong key decrypts to noise, which fails this within its first few bytes; the
// beginning is enough to tell, and the parser still reads the whole text.
bool DecryptsToJsonText(std::string_view text) {
  constexpr std::size_t kLooked = 64;
  const std::string_view start = text.substr(0, kLooked);
  bool objectSeen = false;
  for (const char c : start) {
    const auto byte = static_cast<unsigned char>(c);
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (byte < 0x20 && !space) return false;
    if (!objectSeen && !space) {
      if (c != '{') return false;
      objectSeen = true;
    }
  }
  return objectSeen;
}

// One gzip member (RFC 1952) that fills `compressed` exactly; zlib checks the trailer's CRC-32
// and length. The output never grows beyond `limit` bytes and one more.
base::Result<std::string> Gunzip(std::string_view compressed, std::size_t limit) {
  InflateStream inflater;
  if (!inflater.Init()) return base::Fail("gzip: cannot initialise zlib");
  z_stream& zs = *inflater;

  // avail_in is 32 bits wide: hand the input over in slices.
  constexpr std::size_t kMaxSlice = std::size_t{1} << 30;
  std::size_t offered = 0;
  auto offerInput = [&] {
    const std::size_t slice = std::min(kMaxSlice, compressed.size() - offered);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offered));
    zs.avail_in = static_cast<uInt>(slice);
    offered += slice;
  };
  offerInput();

  // Inflated straight into the result, sized at once by the trailer's length (modulo 4 GiB).
  // Nothing has checked that length yet, so it is only a first size: never past the limit, nor
  // past what deflate can expand this input to, so a false one costs no more than a real bomb.
  // One byte beyond the limit tells a document that is too large from one that fills it.
  const std::size_t bound = std::min(limit, compressed.size() > limit / kMaxDeflateRatio
                                                ? limit
                                                : compressed.size() * kMaxDeflateRatio) +
                            1;
  std::size_t size = kFirstOutputBytes;
  if (compressed.size() >= kGzipHeaderBytes + kGzipTrailerBytes) {
    const auto* trailer =
        reinterpret_cast<const unsigned char*>(compressed.data()) + compressed.size() - 4;
    size = std::max<std::size_t>(size, std::uint32_t{trailer[0]} | std::uint32_t{trailer[1]} << 8 |
                                           std::uint32_t{trailer[2]} << 16 |
                                           std::uint32_t{trailer[3]} << 24);
  }
  std::string out(std::min(size + 1, bound), '\0');
  std::size_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && offered < compressed.size()) offerInput();
    if (produced == out.size()) {
      // Only a document past the limit fills the bound: deflate cannot reach the other one.
      if (out.size() == bound) return TooLarge(limit);
      out.resize(std::min(bound, 2 * out.size()));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(std::min(out.size() - produced, kMaxSlice));
    const uInt offeredOut = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += offeredOut - zs.avail_out;

    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && offered == compressed.size()) {
      return Damaged("gzip: truncated");
    }
    if (rc == Z_MEM_ERROR) return base::Fail("gzip: out of memory");
    return ZlibFailure(zs, "corrupt data");
  }
  if (produced > limit) return TooLarge(limit);
  if (zs.avail_in != 0 || offered != compressed.size()) {
    return Damaged("gzip: data after the gzip member");
  }
  out.resize(produced);
  return out;
}

}  // namespace

std::string DecodeBase64Lenient(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char ch : text) {
    const std::int8_t sextet = kDecodeTable[static_cast<unsigned char>(ch)];
    if (sextet == kNotInAlphabet) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  // Fewer than 8 bits left over (a group of one symbol, or the zero bits before padding) are
  // not a byte.
  return bytes;
}

bool LooksLikeHtml(std::string_view body) {
  // "<html" in any letter case; a Base64 body never holds a "<" at all.
  constexpr std::string_view kTag = "<html";
  if (body.size() < kTag.size()) return false;
  for (std::size_t i = 0; i + kTag.size() <= body.size(); ++i) {
    if (body[i] != '<') continue;
    bool match = true;
    for (std::size_t k = 1; k < kTag.size() && match; ++k) {
      const char c = body[i + k];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      match = lower == kTag[k];
    }
    if (match) return true;
  }
  return false;
}

base::Result<std::string> DecodeDocument(std::string_view body,
                                         const crypto::CBlowFish& documentCipher) {
  return DecodeDocument(body, documentCipher, kMaxDocumentBytes);
}

base::Result<std::string> DecodeDocument(std::string_view body,
                                         const crypto::CBlowFish& documentCipher,
                                         std::size_t maxDecompressedBytes) {
  if (body.empty()) return Damaged("empty body");
  const std::string compressed = DecodeBase64Lenient(body);
  if (compressed.empty()) return Damaged("no Base64 data");

  auto plain = Gunzip(compressed, maxDecompressedBytes);
  if (!plain) return plain;
  std::string& text = plain.value();

  if (text.size() % crypto::CBlowFish::kBlockSize != 0) {
    return Damaged("decompressed length " + std::to_string(text.size()) +
                   " is not a multiple of 8");
  }
  auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
  documentCipher.Decrypt(bytes, bytes, text.size());

  const std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  if (text.empty() || !DecryptsToJsonText(text)) {
    return base::Fail(base::ErrorKind::Key, "the document does not decrypt to JSON text");
  }
  return plain;
}

}  // namespace update
