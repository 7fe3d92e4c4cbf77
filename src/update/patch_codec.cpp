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

#include "platform/files.h"

namespace update {
namespace {

constexpr std::size_t kPatchBuffer = 128 * 1024;
// How much of the base is checked, and how much result is written, before the pages touched are
// let go: the memory a patch holds stays about twice this, whatever the file's size.
constexpr std::size_t kResidentStep = std::size_t{4} << 20;
// Patch bytes handed to the decoder at a time. A block of 128 KiB takes at least 4 of them, so
// one call writes at most 8 MiB, and about 2.5 MiB where the base is copied (13 bytes a block).
constexpr std::size_t kPatchFeed = 256;

struct FreeCCtx {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct FreeDCtx {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

int HighestBit(std::uint64_t value) {
  // 0 and 1 both give 0; 1000 gives 9.
  int bit = 0;
  while (value >>= 1) ++bit;
  return bit;
}

// A window just larger than the larger content: every byte of the base stays reachable from
// every position of the target.
int PatchWindowLog(std::uint64_t baseSize, std::uint64_t targetSize) {
  // For 1000 and 600 bytes the highest bit is 9, so the log is 10 and the window 1024 bytes. For
  // 300 bytes the result, 9, is raised to zstd's minimum.
  return std::max(ZSTD_WINDOWLOG_MIN, HighestBit(std::max(baseSize, targetSize)) + 1);
}

bool ReadSome(std::ifstream& in, char* data, std::size_t size, std::size_t& got) {
  in.read(data, static_cast<std::streamsize>(size));
  got = static_cast<std::size_t>(in.gcount());
  // A short read at the end of the file sets failbit along with eofbit, so testing the stream
  // itself would reject the last piece.
  return !in.bad() && (got == size || in.eof());
}

// The mapped base must have `expected`'s size and Adler-32 before the patch may point into it.
// Each piece checked is let go again, so the check does not hold the whole file at once.
PatchOutcome CheckBase(platform::MappedFile& base, const FileChecksum& expected,
                       const std::stop_token& stop) {
  if (base.size() != expected.size) return PatchOutcome::kBaseMismatch;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (std::size_t done = 0; done < base.size();) {
    if (stop.stop_requested()) return PatchOutcome::kStopped;
    const std::size_t piece = std::min(kResidentStep, base.size() - done);
    adler = adler32_z(adler, reinterpret_cast<const Bytef*>(base.data() + done), piece);
    base.Release(done, piece);
    done += piece;
  }
  if (static_cast<std::uint32_t>(adler) != expected.adler32) return PatchOutcome::kBaseMismatch;
  return PatchOutcome::kApplied;
}

// `code` must be a zstd error. A failed frame checksum falls under the default, as malformed data
// does.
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
  // The prefix is referenced, not copied, and serves only the next frame, so `base` must stay
  // alive until ZSTD_compress2 returns.
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()))) {
    return base::Fail("zstd rejects the base as a prefix");
  }
  // The bound covers the worst case in one call; the string is then cut to the real size.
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

std::uint64_t PatchApplyMemory(std::uint64_t baseSize, std::uint64_t targetSize) {
  // Both files are mapped whole; the decoder keeps a block of input beside its tables.
  return baseSize + targetSize + ZSTD_estimateDCtxSize() + ZSTD_BLOCKSIZE_MAX + kPatchBuffer;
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
  if (budget != nullptr && !share.Take(*budget, PatchApplyMemory(baseSize, targetSize), stop)) {
    return PatchOutcome::kStopped;
  }

  // The base is mapped rather than read: the patch reaches into all of it, but only the pages
  // it touches are read, and they are the file's, not the heap's.
  platform::MappedFile baseContent;
  if (baseContent.OpenForReading(base)) return PatchOutcome::kBaseMismatch;
  if (const auto checked = CheckBase(baseContent, expectedBase, stop);
      checked != PatchOutcome::kApplied) {
    return checked;
  }

  std::unique_ptr<ZSTD_DCtx, FreeDCtx> context(ZSTD_createDCtx());
  if (!context) return PatchOutcome::kStopped;
  // The result is written straight into the mapped target, which the decoder then reads its
  // history from: it allocates no window of its own. Its size is the frame's, so the decoder
  // refuses to write past it.
  if (ZSTD_isError(
          ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kPatchWindowLogMax)) ||
      ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), baseContent.data(), baseContent.size()))) {
    return PatchOutcome::kCorruptPatch;
  }
  platform::MappedFile out;
  if (out.CreateForWriting(target, targetSize)) return PatchOutcome::kWriteFailed;
  ContentDigester digester;
  if (!digester.ok()) return PatchOutcome::kWriteFailed;

  char empty = 0;  // an empty result still needs somewhere to point
  ZSTD_outBuffer sink{out.size() > 0 ? out.data() : &empty, out.size(), 0};
  ZSTD_inBuffer source{input->data(), got, 0};
  std::size_t digested = 0;
  std::size_t released = 0;
  for (;;) {
    if (stop.stop_requested()) return PatchOutcome::kStopped;
    const std::size_t taken = source.pos;
    const std::size_t made = sink.pos;
    // A few bytes of patch may stand for megabytes of the base: fed in small pieces, the decoder
    // returns often enough for the pages behind it to be let go.
    ZSTD_inBuffer piece{source.src, std::min(source.size, source.pos + kPatchFeed), source.pos};
    const std::size_t remaining = ZSTD_decompressStream(context.get(), &sink, &piece);
    source.pos = piece.pos;
    if (ZSTD_isError(remaining)) return DecoderOutcome(remaining);
    if (sink.pos > digested) {
      if (!digester.Update(out.data() + digested, sink.pos - digested)) {
        return PatchOutcome::kWriteFailed;
      }
      digested = sink.pos;
    }
    if (digested - released >= kResidentStep) {
      // What is let go is read in again if the patch points back at it.
      out.Release(0, digested);
      baseContent.Release(0, baseContent.size());
      released = digested;
    }
    if (remaining == 0) break;
    if (source.pos == source.size) {
      if (inputEnded) return PatchOutcome::kCorruptPatch;  // cut short
      if (!ReadSome(in, input->data(), input->size(), got)) return PatchOutcome::kWriteFailed;
      inputEnded = got < input->size();
      source = {input->data(), got, 0};
    } else if (source.pos == taken && sink.pos == made) {
      return PatchOutcome::kCorruptPatch;  // neither input taken nor output made
    }
  }
  // One frame is the whole patch: anything after it is not ours.
  if (source.pos != source.size || (!inputEnded && in.peek() != std::char_traits<char>::eof())) {
    return PatchOutcome::kCorruptPatch;
  }
  if (sink.pos != targetSize) return PatchOutcome::kCorruptPatch;
  if (out.Close()) return PatchOutcome::kWriteFailed;
  auto digest = digester.Finish();
  if (!digest) return PatchOutcome::kWriteFailed;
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
