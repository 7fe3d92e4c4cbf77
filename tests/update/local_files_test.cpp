#include "update/local_files.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/endless_file.h"
#endif

namespace update {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace fs = std::filesystem;

constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};
constexpr std::size_t kHeaderBytes = 13;

std::string Compressible(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    text += "line " + std::to_string(rng() % 1000) + " of the game data ";
    if (rng() % 7 == 0) text += static_cast<char>(rng() & 0xFF);
  }
  text.resize(size);
  return text;
}

std::string Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
  return bytes;
}

std::string RunEncoder(lzma_stream& strm, std::string_view data) {
  std::string out;
  std::string buffer(1 << 16, '\0');
  strm.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  strm.avail_in = data.size();
  lzma_ret rc = LZMA_OK;
  do {
    strm.next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
    strm.avail_out = buffer.size();
    rc = lzma_code(&strm, LZMA_FINISH);
    out.append(buffer.data(), buffer.size() - strm.avail_out);
  } while (rc == LZMA_OK);
  lzma_end(&strm);
  if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma encoder failed");
  return out;
}

// What liblzma's .lzma encoder (and "xz --format=lzma") writes: the size field has all bits
// set and the stream ends with an end marker.
std::string EncodeAlone(std::string_view data) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("preset");
  options.dict_size = 1 << 20;
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&strm, &options) != LZMA_OK) throw std::runtime_error("encoder");
  return RunEncoder(strm, data);
}

void SetHeaderSize(std::string& blob, std::uint64_t size) {
  for (std::size_t i = 0; i < 8; ++i) blob[5 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
}

std::string WithHeaderSize(std::string blob, std::uint64_t size) {
  SetHeaderSize(blob, size);
  return blob;
}

#ifdef LZMA_FILTER_LZMA1EXT
constexpr bool kHaveRawLzma1Ext = true;

// A .lzma file built by hand around a raw LZMA1 stream, as the LZMA SDK writes it: with the
// size in the header and no end marker (or with one when `endMarker`).
std::string EncodeSdkStyle(std::string_view data, std::uint64_t headerSize, bool endMarker) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("preset");
  options.dict_size = 1 << 20;
  options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) throw std::runtime_error("raw encoder");
  const std::string stream = RunEncoder(strm, data);

  std::string blob(kHeaderBytes, '\0');
  blob[0] = static_cast<char>((options.pb * 5 + options.lp) * 9 + options.lc);
  for (std::size_t i = 0; i < 4; ++i) {
    blob[1 + i] = static_cast<char>((options.dict_size >> (8 * i)) & 0xFF);
  }
  SetHeaderSize(blob, headerSize);
  return blob + stream;
}
#else
constexpr bool kHaveRawLzma1Ext = false;
std::string EncodeSdkStyle(std::string_view, std::uint64_t, bool) { return {}; }
#endif

class DecodeLzmaFileTest : public ::testing::Test {
 protected:
  // Writes `blob` as the source, decodes it into the target and returns the result.
  bool Decode(std::string_view blob) {
    WriteFileBytes(source(), blob);
    return DecodeLzmaFile(source(), target());
  }
  fs::path source() const { return dir_ / "blob.7z"; }
  fs::path target() const { return dir_ / "file.bin"; }
  std::string Target() const { return ReadFileBytes(target()); }

  TempDir dir_;
};

TEST_F(DecodeLzmaFileTest, WithoutSizeTheEndMarkerEndsTheStream) {
  const std::string data = Compressible(200000, 1);
  const std::string blob = EncodeAlone(data);
  ASSERT_EQ(blob.substr(5, 8), std::string(8, '\xFF'));
  ASSERT_TRUE(Decode(blob));
  EXPECT_EQ(Target(), data);
}

// Decodes running at once share one memory budget: they wait for their share instead of failing,
// and only a decode that needs more than all of it fails.
TEST_F(DecodeLzmaFileTest, DecodesShareTheMemoryBudget) {
  const std::string data = Compressible(20000, 3);
  const std::string blob = EncodeAlone(data);
  WriteFileBytes(source(), blob);
  const std::uint64_t need = LzmaDecoderMemory(reinterpret_cast<const std::uint8_t*>(blob.data()));
  std::uint64_t dictionary = 0;
  for (int i = 4; i >= 1; --i) dictionary = dictionary << 8 | static_cast<unsigned char>(blob[i]);
  EXPECT_GT(need, dictionary);

  FileDigest digest;
  DecoderMemoryBudget tooSmall(need - 1);
  EXPECT_FALSE(DecodeLzmaFile(source(), target(), digest, &tooSmall));
  EXPECT_EQ(tooSmall.peak(), 0u);

  DecoderMemoryBudget budget(need + need / 2);  // room for one decode at a time
  std::atomic<int> decoded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      FileDigest own;
      if (DecodeLzmaFile(source(), dir_ / ("out" + std::to_string(i)), own, &budget)) ++decoded;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(decoded, 4);
  EXPECT_EQ(budget.peak(), need);
  EXPECT_EQ(ReadFileBytes(dir_ / "out3"), data);
}

// A blob handed over as it arrives, in pieces of any size, decodes to the same file and digests
// as the whole file does; a body that starts over (a server that ignored a range) decodes afresh.
TEST_F(DecodeLzmaFileTest, PiecesOfAnySizeAndARestart) {
  const std::string data = Random(200000, 9) + Compressible(300000, 10);
  const std::string blob = WithHeaderSize(EncodeAlone(data), data.size());
  WriteFileBytes(dir_ / "data", data);
  WriteFileBytes(dir_ / "blob", blob);
  FileDigest expected;
  FileDigest blobDigest;
  ASSERT_TRUE(DigestFile(dir_ / "data", expected));
  ASSERT_TRUE(DigestFile(dir_ / "blob", blobDigest));

  for (const std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{13}, std::size_t{4099}, blob.size()}) {
    SCOPED_TRACE(piece);
    LzmaFileDecoder decoder(target(), {.digestBlob = true});
    // A first attempt that breaks off, then the whole body again from its first byte.
    ASSERT_TRUE(decoder.Write(blob.data(), blob.size() / 3));
    ASSERT_TRUE(decoder.Restart());
    for (std::size_t at = 0; at < blob.size(); at += piece) {
      ASSERT_TRUE(decoder.Write(blob.data() + at, std::min(piece, blob.size() - at)));
    }
    ASSERT_TRUE(decoder.Finish());
    EXPECT_EQ(decoder.content().md5, expected.md5);
    EXPECT_EQ(decoder.content().adler32, expected.adler32);
    EXPECT_EQ(decoder.content().size, data.size());
    EXPECT_EQ(decoder.blobMd5(), blobDigest.md5);
    EXPECT_EQ(Target(), data);
  }
}

// A header that cannot be decoded fails the piece that completes it, and the decoder stays failed
// (the download then stops at once); so does a stop request.
TEST_F(DecodeLzmaFileTest, PiecewiseFailuresAreFinal) {
  const std::string data = Random(100000, 11);
  std::string blob = EncodeAlone(data);
  blob[0] = '\xFF';  // no such lc/lp/pb
  LzmaFileDecoder damaged(target(), {});
  EXPECT_TRUE(damaged.Write(blob.data(), 12));
  EXPECT_FALSE(damaged.Write(blob.data() + 12, blob.size() - 12));
  EXPECT_TRUE(damaged.failed());
  EXPECT_FALSE(damaged.Write("x", 1));
  EXPECT_FALSE(damaged.Finish());

  std::stop_source stop;
  LzmaFileDecoder stopped(target(), {.stop = stop.get_token()});
  const std::string whole = EncodeAlone(data);
  ASSERT_TRUE(stopped.Write(whole.data(), 100));
  stop.request_stop();
  EXPECT_FALSE(stopped.Write(whole.data() + 100, whole.size() - 100));
  EXPECT_FALSE(stopped.Finish());
}

TEST_F(DecodeLzmaFileTest, WithSizeAndEndMarker) {
  const std::string data = Compressible(150000, 2);
  ASSERT_TRUE(Decode(WithHeaderSize(EncodeAlone(data), data.size())));
  EXPECT_EQ(Target(), data);
}

TEST_F(DecodeLzmaFileTest, WithSizeAndNoEndMarker) {
  if (!kHaveRawLzma1Ext) GTEST_SKIP() << "liblzma older than 5.4 cannot write such a stream";
  const std::string data = Compressible(150000, 3);
  ASSERT_TRUE(Decode(EncodeSdkStyle(data, data.size(), false)));
  EXPECT_EQ(Target(), data);
}

TEST_F(DecodeLzmaFileTest, ManyBuffersOfInputAndOutput) {
  // Incompressible data makes the input span many 64 KiB reads; the compressible part makes
  // one input buffer fill many output buffers.
  const std::string data = Random(700000, 4) + std::string(3 << 20, 'z') + Compressible(500000, 5);
  ASSERT_TRUE(Decode(EncodeAlone(data)));
  EXPECT_EQ(Target(), data);
  ASSERT_TRUE(Decode(WithHeaderSize(EncodeAlone(data), data.size())));
  EXPECT_EQ(Target(), data);
}

TEST_F(DecodeLzmaFileTest, EmptyContent) {
  ASSERT_TRUE(Decode(EncodeAlone("")));
  EXPECT_TRUE(fs::exists(target()));
  EXPECT_EQ(Target(), "");
  ASSERT_TRUE(Decode(WithHeaderSize(EncodeAlone(""), 0)));
  EXPECT_EQ(Target(), "");
  if (kHaveRawLzma1Ext) {
    ASSERT_TRUE(Decode(EncodeSdkStyle("", 0, false)));
    EXPECT_EQ(Target(), "");
  }
}

TEST_F(DecodeLzmaFileTest, TargetIsTruncated) {
  WriteFileBytes(target(), std::string(100000, 'o'));
  ASSERT_TRUE(Decode(EncodeAlone("short")));
  EXPECT_EQ(Target(), "short");
}

// A blob is its stream and nothing more: a host that sends on after it (zeros without end,
// another file's bytes) fails the decode, whole or in pieces, however the pieces fall.
TEST_F(DecodeLzmaFileTest, AnythingAfterTheStreamFails) {
  const std::string data = Compressible(10000, 7);
  struct Case {
    const char* name;
    std::string stream;  // a whole stream of `data` (or of its start)
    std::string after;
  };
  std::vector<Case> cases = {
      {"without size, then text", EncodeAlone(data), "trailing bytes"},
      {"with size and end marker, then zeros", WithHeaderSize(EncodeAlone(data), data.size()),
       std::string(100, '\0')},
      // The header ends the stream after 5000 bytes; the rest of the data follows it.
      {"more data than the header's size", WithHeaderSize(EncodeAlone(data), 5000), ""},
  };
  if (kHaveRawLzma1Ext) {
    cases.push_back({"with size, no end marker, then zeros",
                     EncodeSdkStyle(data, data.size(), false), std::string(100, '\0')});
    cases.push_back(
        {"with size, no end marker, then one byte", EncodeSdkStyle(data, data.size(), false), "x"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string blob = c.stream + c.after;
    EXPECT_FALSE(Decode(blob));
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE(piece);
      LzmaFileDecoder decoder(target(), {});
      bool ok = true;
      for (std::size_t at = 0; at < blob.size() && ok; at += piece) {
        ok = decoder.Write(blob.data() + at, std::min(piece, blob.size() - at));
      }
      EXPECT_FALSE(ok && decoder.Finish());
    }
    if (!c.after.empty()) {
      // The stream as one piece, what follows as the next.
      LzmaFileDecoder decoder(target(), {});
      EXPECT_TRUE(decoder.Write(c.stream.data(), c.stream.size()));
      EXPECT_FALSE(decoder.Write(c.after.data(), c.after.size()) && decoder.Finish());
    }
  }
}

TEST_F(DecodeLzmaFileTest, ShortHeaderFails) {
  const std::string blob = EncodeAlone("content");
  for (const std::size_t length : {0u, 1u, 5u, 12u}) {
    EXPECT_FALSE(Decode(blob.substr(0, length))) << length;
  }
}

// A truncated blob: the header promises 10 bytes, the stream yields only 8. Accepting it would
// install a short file that looks current.
TEST_F(DecodeLzmaFileTest, StreamShorterThanTheDeclaredSizeFails) {
  // The end marker comes after 8 bytes.
  EXPECT_FALSE(Decode(WithHeaderSize(EncodeAlone("12345678"), 10)));
  if (kHaveRawLzma1Ext) {
    EXPECT_FALSE(Decode(EncodeSdkStyle("12345678", 10, true)));
    // No end marker: the input ends after 8 bytes.
    EXPECT_FALSE(Decode(EncodeSdkStyle("12345678", 10, false)));
  }
}

TEST_F(DecodeLzmaFileTest, InputThatEndsEarlyFails) {
  const std::string data = Random(300000, 8);
  const std::string unsized = EncodeAlone(data);
  const std::string sized = WithHeaderSize(unsized, data.size());
  for (const std::size_t cut : {std::size_t{14}, std::size_t{1000}, unsized.size() / 2}) {
    EXPECT_FALSE(Decode(unsized.substr(0, cut))) << cut;
    EXPECT_FALSE(Decode(sized.substr(0, cut))) << cut;
  }
  // A cut inside the end marker: without a size the marker is missing. With a size, the last
  // bytes may already be out when the marker begins, and decoding stops there.
  for (const std::size_t cut : {unsized.size() - 5, unsized.size() - 1}) {
    EXPECT_FALSE(Decode(unsized.substr(0, cut))) << cut;
    if (Decode(sized.substr(0, cut))) {
      EXPECT_EQ(Target(), data) << cut;
    }
  }
  EXPECT_FALSE(Decode(unsized.substr(0, kHeaderBytes)));
  EXPECT_FALSE(Decode(sized.substr(0, kHeaderBytes)));
}

TEST_F(DecodeLzmaFileTest, WithoutSizeTheEndMarkerIsRequired) {
  if (!kHaveRawLzma1Ext) GTEST_SKIP() << "liblzma older than 5.4 cannot write such a stream";
  EXPECT_FALSE(Decode(EncodeSdkStyle(Compressible(20000, 9), kUnknownSize, false)));
}

TEST_F(DecodeLzmaFileTest, CorruptDataFails) {
  const std::string data = Compressible(50000, 10);
  std::string blob = EncodeAlone(data);
  blob[kHeaderBytes] = '\x5A';  // a range coder's first byte is always 0
  EXPECT_FALSE(Decode(blob));

  std::string badProperties = EncodeAlone(data);
  badProperties[0] = static_cast<char>(225);  // lc, lp, pb out of range
  EXPECT_FALSE(Decode(badProperties));

  // Damage anywhere else either fails or decodes to something; it never crashes.
  std::mt19937 rng(12);
  for (int i = 0; i < 50; ++i) {
    std::string damaged = EncodeAlone(data);
    damaged[kHeaderBytes + 1 + rng() % (damaged.size() - kHeaderBytes - 1)] ^= '\x10';
    if (Decode(damaged)) {
      EXPECT_NE(Target(), data);
    }
  }
}

TEST_F(DecodeLzmaFileTest, DictionaryAboveTheMemoryLimitFails) {
  std::string blob = EncodeAlone("content");
  for (std::size_t i = 0; i < 4; ++i) blob[1 + i] = '\xFF';  // 4 GiB - 1
  EXPECT_FALSE(Decode(blob));
}

TEST_F(DecodeLzmaFileTest, MissingSourceOrUnwritableTargetFails) {
  EXPECT_FALSE(DecodeLzmaFile(dir_ / "missing.7z", target()));
  WriteFileBytes(source(), EncodeAlone("content"));
  EXPECT_FALSE(DecodeLzmaFile(source(), dir_ / "no-such-dir" / "file.bin"));
  EXPECT_FALSE(DecodeLzmaFile(source(), dir_.path()));
}

TEST_F(DecodeLzmaFileTest, ShortWriteFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFileBytes(source(), EncodeAlone(Compressible(300000, 13)));
  EXPECT_FALSE(DecodeLzmaFile(source(), "/dev/full"));
  WriteFileBytes(source(), EncodeAlone("tiny"));  // fails when the stream is closed
  EXPECT_FALSE(DecodeLzmaFile(source(), "/dev/full"));
}

// ---------------------------------------------------------------------------------------------

std::uint32_t ReferenceAdler(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      adler32_z(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

#ifndef _WIN32
// A file far larger than a stop can wait for: the checksum and the digest end between two pieces
// of it, within moments of the request.
TEST(FileReaders, StopEndsTheReadInsideAFile) {
  TempDir dir;
  using Reader = std::function<bool(const fs::path&, const std::stop_token&)>;
  const Reader readers[] = {
      [](const fs::path& file, const std::stop_token& stop) {
        const auto buffer = std::make_unique<char[]>(kChecksumPiece);
        const FileChecksum checksum = FileAdler32(file, {buffer.get(), kChecksumPiece}, stop);
        return checksum.size == 0 && checksum.adler32 == 0;
      },
      [](const fs::path& file, const std::stop_token& stop) {
        FileDigest digest;
        return !DigestFile(file, digest, stop);
      },
  };
  for (std::size_t reader = 0; reader < std::size(readers); ++reader) {
    SCOPED_TRACE(reader);
    const fs::path file = dir / ("endless" + std::to_string(reader));
    testing_support::EndlessFile endless(file);
    ASSERT_TRUE(endless.made());
    std::stop_source stop;
    auto result =
        std::async(std::launch::async, [&] { return readers[reader](file, stop.get_token()); });
    EXPECT_TRUE(endless.WaitForReader(8u << 20, std::chrono::seconds(20)));
    stop.request_stop();
    const bool ended = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    endless.End();
    EXPECT_TRUE(ended) << "still reading 2 s after the stop request";
    EXPECT_TRUE(result.get()) << "a stopped read must not give a result";
  }
}
#endif

TEST(FileAdler32, EmptyFileIsOne) {
  TempDir dir;
  WriteFileBytes(dir / "empty", "");
  const FileChecksum sum = FileAdler32(dir / "empty");
  EXPECT_EQ(sum.adler32, 1u);
  EXPECT_EQ(sum.size, 0u);
}

// A missing file has checksum 0, so it counts as outdated unless its record also says 0.
TEST(FileAdler32, MissingFileIsZero) {
  TempDir dir;
  const FileChecksum sum = FileAdler32(dir / "missing");
  EXPECT_EQ(sum.adler32, 0u);
  EXPECT_EQ(sum.size, 0u);
}

TEST(FileAdler32, DirectoryCountsAsUnopenable) {
  TempDir dir;
  const FileChecksum sum = FileAdler32(dir.path());
  EXPECT_EQ(sum.adler32, 0u);
  EXPECT_EQ(sum.size, 0u);
}

TEST(FileAdler32, KnownValue) {
  TempDir dir;
  WriteFileBytes(dir / "w", "Wikipedia");
  const FileChecksum sum = FileAdler32(dir / "w");
  EXPECT_EQ(sum.adler32, 0x11E60398u);
  EXPECT_EQ(sum.size, 9u);
}

TEST(FileAdler32, IndependentOfThePieceSize) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{1}, std::size_t{2048}, std::size_t{1} << 20,
                                 (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 17}) {
    const std::string bytes = Random(size, static_cast<std::uint32_t>(size));
    WriteFileBytes(dir / "f", bytes);
    const FileChecksum sum = FileAdler32(dir / "f");
    EXPECT_EQ(sum.adler32, ReferenceAdler(bytes)) << size;
    EXPECT_EQ(sum.size, size);
  }
}

}  // namespace
}  // namespace update
