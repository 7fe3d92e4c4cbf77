#include "update/patch_codec.h"

// The frame header and buffer size queries are in zstd's static API; they are stable since 1.4
// and exported by the shared library too.
#define ZSTD_STATIC_LINKING_ONLY
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace update {
namespace {

constexpr std::size_t kPatchBuffer = 128 * 1024;
constexpr std::size_t kBaseReadPiece = std::size_t{1} << 20;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

int HighestBit(std::uint64_t value) {
  int bit = 0;
  while (value >>= 1) ++bit;
  return bit;
}

// A window just larger than the larger content: every byte of the base stays reachable from
// every position of the target.
int PatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
  return std::max(ZSTD_WINDOWLOG_MIN, HighestBit(std::max(baseSize, targetSize)) + 1);
}

bool ReadSome(std::ifstream& in, char* data, std::size_t size, std::size_t& got) {
  in.read(data, static_cast<std::streamsize>(size));
  got = static_cast<std::size_t>(in.gcount());
  return !in.bad() && (got == size || in.eof());
}

// Reads the whole base, which must have `expected`'s size and Adler-32.
PatchOutcome ReadBase(const std::filesystem::path& path, const FileChecksum& expected,
                      std::vector<char>& content, const std::stop_token& stop) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return PatchOutcome::kBaseMismatch;
  content.resize(static_cast<std::size_t>(expected.size));
  uLong adler = adler32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < content.size()) {
    if (stop.stop_requested()) return PatchOutcome::kStopped;
    const std::size_t want = std::min(kBaseReadPiece, content.size() - done);
    std::size_t got = 0;
    if (!ReadSome(in, content.data() + done, want, got)) return PatchOutcome::kWriteFailed;
    adler = adler32(adler, reinterpret_cast<const Bytef*>(content.data() + done),
                    static_cast<uInt>(got));
    done += got;
    if (got < want) return PatchOutcome::kBaseMismatch;  // shorter than expected
  }
  // Longer than expected.
  if (in.peek() != std::char_traits<char>::eof()) return PatchOutcome::kBaseMismatch;
  if (static_cast<std::uint32_t>(adler) != expected.adler32) return PatchOutcome::kBaseMismatch;
  return PatchOutcome::kApplied;
}

PatchOutcome DecoderOutcome(std::size_t code) {
  switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_frameParameter_windowTooLarge:
      return PatchOutcome::kTooLarge;
    case ZSTD_error_memory_allocation:
      return PatchOutcome::kTooLarge;
    default:
      return PatchOutcome::kCorruptPatch;
  }
}

}  // namespace

base::Result<std::string> CreatePatch(std::string_view base, std::string_view target, int level) {
  if (base.size() > kLargestPatchedFile || target.size() > kLargestPatchedFile) {
    return base::Fail("patches are made only for files of at most " +
                      std::to_string(kLargestPatchedFile) + " bytes");
  }
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> context(ZSTD_createCCtx());
  if (!context) return base::Fail("zstd: out of memory");
  const auto set = [&](ZSTD_cParameter parameter, int value) {
    return !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value));
  };
  const int clampedLevel = std::clamp(level, 1, ZSTD_maxCLevel());
  // Long-distance matching finds the base's runs however far back they lie; the checksum lets
  // the applier tell a wrong base from a right one before the engine's own check.
  if (!set(ZSTD_c_compressionLevel, clampedLevel) ||
      !set(ZSTD_c_windowLog, PatchWindowLog(base.size(), target.size())) ||
      !set(ZSTD_c_enableLongDistanceMatching, 1) || !set(ZSTD_c_checksumFlag, 1) ||
      !set(ZSTD_c_contentSizeFlag, 1)) {
    return base::Fail("zstd rejects the patch parameters");
  }
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()))) {
    return base::Fail("zstd rejects the base as a prefix");
  }
  std::string patch(ZSTD_compressBound(target.size()), '\0');
  const std::size_t size =
      ZSTD_compress2(context.get(), patch.data(), patch.size(), target.data(), target.size());
  if (ZSTD_isError(size)) return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  patch.resize(size);
  return patch;
}

std::string_view PatchOutcomeText(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::kApplied:
      return "applied";
    case PatchOutcome::kTooLarge:
      return "too large to patch within the memory bound";
    case PatchOutcome::kBaseMismatch:
      return "the local file is not the patch's base";
    case PatchOutcome::kCorruptPatch:
      return "corrupt patch";
    case PatchOutcome::kUnsized:
      return "the patch does not give the size of its result";
    case PatchOutcome::kWriteFailed:
      return "cannot read or write a file";
    case PatchOutcome::kStopped:
      return "stopped";
  }
  return "unknown";
}

std::uint64_t PatchApplyMemory(std::uint64_t baseSize, std::uint64_t windowSize,
                               std::uint64_t targetSize) {
  const unsigned long long given = targetSize == 0 ? ZSTD_CONTENTSIZE_UNKNOWN : targetSize;
  return baseSize + ZSTD_decodingBufferSize_min(windowSize, given) + ZSTD_estimateDCtxSize() +
         2 * kPatchBuffer;
}

namespace {

PatchOutcome ApplyPatch(const std::filesystem::path& base, const FileChecksum& expectedBase,
                        const std::filesystem::path& patch, const std::filesystem::path& target,
                        FileDigest& outputDigest, DecoderMemoryBudget* budget,
                        const std::stop_token& stop) {
  if (expectedBase.size > kLargestPatchedFile) return PatchOutcome::kTooLarge;
  std::error_code error;
  const auto baseSize = std::filesystem::file_size(base, error);
  if (error || baseSize != expectedBase.size) return PatchOutcome::kBaseMismatch;

  std::ifstream in(patch, std::ios::binary);
  if (!in) return PatchOutcome::kWriteFailed;
  auto input = std::make_unique<std::array<char, kPatchBuffer>>();
  auto output = std::make_unique<std::array<char, kPatchBuffer>>();
  std::size_t got = 0;
  if (!ReadSome(in, input->data(), input->size(), got)) return PatchOutcome::kWriteFailed;
  bool inputEnded = got < input->size();

  // The header tells the window before anything is allocated for it.
  ZSTD_frameHeader header{};
  if (ZSTD_getFrameHeader(&header, input->data(), got) != 0 || header.frameType != ZSTD_frame) {
    return PatchOutcome::kCorruptPatch;
  }
  if (header.windowSize > (std::uint64_t{1} << kPatchWindowLogMax)) return PatchOutcome::kTooLarge;
  // Without the size, a patch of a few kilobytes could decode to gigabytes of zeros before any
  // checksum refused it.
  if (header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) return PatchOutcome::kUnsized;
  const std::uint64_t targetSize = header.frameContentSize;
  if (targetSize > kLargestPatchedFile) return PatchOutcome::kTooLarge;

  DecoderMemoryShare share;
  if (budget != nullptr &&
      !share.Take(*budget, PatchApplyMemory(baseSize, header.windowSize, targetSize), stop)) {
    return PatchOutcome::kStopped;
  }

  std::vector<char> baseContent;
  if (const auto read = ReadBase(base, expectedBase, baseContent, stop);
      read != PatchOutcome::kApplied) {
    return read;
  }

  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return PatchOutcome::kStopped;
  if (ZSTD_isError(
          ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), baseContent.data(), baseContent.size()))) {
    return PatchOutcome::kCorruptPatch;
  }

  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return PatchOutcome::kWriteFailed;
  ContentDigester digester;
  if (!digester.ok()) return PatchOutcome::kWriteFailed;

  ZSTD_inBuffer source{input->data(), got, 0};
  std::uint64_t written = 0;
  std::size_t remaining = 1;  // what the decoder still wants; 0 once the frame is complete
  for (;;) {
    if (stop.stop_requested()) return PatchOutcome::kStopped;
    ZSTD_outBuffer sink{output->data(), output->size(), 0};
    remaining = ZSTD_decompressStream(context.get(), &sink, &source);
    if (ZSTD_isError(remaining)) return DecoderOutcome(remaining);
    if (sink.pos > targetSize - written) return PatchOutcome::kCorruptPatch;  // past its size
    written += sink.pos;
    if (sink.pos > 0) {
      out.write(output->data(), static_cast<std::streamsize>(sink.pos));
      if (!out || !digester.Update(output->data(), sink.pos)) return PatchOutcome::kWriteFailed;
    }
    if (remaining == 0) break;
    // A full output buffer may hold back more output without needing input.
    if (source.pos == source.size && sink.pos < sink.size) {
      if (inputEnded) return PatchOutcome::kCorruptPatch;  // cut short
      if (!ReadSome(in, input->data(), input->size(), got)) return PatchOutcome::kWriteFailed;
      inputEnded = got < input->size();
      source = {input->data(), got, 0};
    }
  }
  // One frame is the whole patch: anything after it is not ours.
  if (source.pos != source.size || (!inputEnded && in.peek() != std::char_traits<char>::eof())) {
    return PatchOutcome::kCorruptPatch;
  }
  out.close();
  if (out.fail()) return PatchOutcome::kWriteFailed;
  auto digest = digester.Finish();
  if (!digest) return PatchOutcome::kWriteFailed;
  if (digest->size != targetSize) return PatchOutcome::kCorruptPatch;
  outputDigest = std::move(*digest);
  return PatchOutcome::kApplied;
}

}  // namespace

PatchOutcome ApplyPatchFile(const std::filesystem::path& base, const FileChecksum& expectedBase,
                            const std::filesystem::path& patch, const std::filesystem::path& target,
                            FileDigest& outputDigest, DecoderMemoryBudget* budget,
                            const std::stop_token& stop) {
  const PatchOutcome outcome =
      ApplyPatch(base, expectedBase, patch, target, outputDigest, budget, stop);
  if (outcome != PatchOutcome::kApplied) {
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
  }
  return outcome;
}

}  // namespace update
