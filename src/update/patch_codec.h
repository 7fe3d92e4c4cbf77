#pragma once

// Binary patches: a file's new content compressed by zstd with an older content of the same file
// as its reference (zstd's "patch-from" mode: the old content is a prefix that the new one's
// matches may point into). The publisher makes them; the update engine applies them to the file
// a player already has.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/local_files.h"

namespace update {

// The largest decoding window a patch may ask for: 2^27 bytes (128 MiB). Applying a patch maps
// the base and the result rather than holding either on the heap, so what it costs is address
// space: both files and the decoder's tables, under about 256 MiB, the most a blob's LZMA
// decoder may take. A 32-bit process has room for that beside the rest of the launcher, and the
// engine's decoder budget lets only one run at a time when several would not fit.
inline constexpr int kPatchWindowLogMax = 27;

// Patches are made and applied only for files (old and new content) up to this size: a window
// that covers a file of 2^27 - 1 bytes still fits kPatchWindowLogMax. Larger files get blobs.
inline constexpr std::uint64_t kLargestPatchedFile = (std::uint64_t{1} << kPatchWindowLogMax) - 1;

// The format name patch documents give these patches.
inline constexpr std::string_view kPatchFormatZstd = "zstd-patch-from";

// zstd's compression level for patches unless the publisher is told otherwise. Chosen by
// measurement on archives of 63 MB with 1% changed: levels up to 12 find the base's runs through
// long-distance matching in under 1.5 s and make the smallest patches (11 the smallest of all
// for the time); from 13 on the binary-tree match finders take 8 to 65 s over such a window and
// make larger patches, up to 5 times as large at 19. Worker threads gained nothing there: the
// long-distance matcher runs on one thread.
inline constexpr int kDefaultPatchLevel = 11;

// A patch turning `base` into `target`, with a window covering the larger of the two and a
// checksum of the result in the frame. Fails when either is larger than kLargestPatchedFile.
base::Result<std::string> CreatePatch(std::string_view base, std::string_view target,
                                      int level = kDefaultPatchLevel);

enum class PatchOutcome {
  kApplied,
  kTooLarge,      // the base, or the window the patch asks for, is over the bound
  kBaseMismatch,  // the base file is missing or is not the content the patch was made from
  kCorruptPatch,  // not a whole, valid patch for this base (its checksum catches a wrong base)
  kUnsized,       // the frame does not say how large its result is
  kWriteFailed,   // the patch or the target could not be read or written
  kStopped,       // a stop was requested, or the decoder budget was not granted
};

std::string_view PatchOutcomeText(PatchOutcome outcome);

// Memory, address space mostly, that ApplyPatchFile holds while it turns a base of `baseSize`
// bytes into a result of `targetSize`. Only a few MiB of it are resident at any time.
std::uint64_t PatchApplyMemory(std::uint64_t baseSize, std::uint64_t targetSize);

// Applies the patch file `patch` to the file `base`, which must have `expectedBase`'s size and
// Adler-32 (checked before the patch is used), writing the result into `target` (created or
// truncated, its room taken on the volume first) and digesting it as it is written;
// `outputDigest` is filled only when the result is kApplied. Both files are mapped, not read
// into memory. The frame must give the size of its result, and never more than that is
// written; whatever the outcome other than
// kApplied, `target` is removed again. With a `budget`, the memory is held from it while the
// patch is applied.
PatchOutcome ApplyPatchFile(const std::filesystem::path& base, const FileChecksum& expectedBase,
                            const std::filesystem::path& patch, const std::filesystem::path& target,
                            FileDigest& outputDigest, DecoderMemoryBudget* budget = nullptr,
                            const std::stop_token& stop = {});

}  // namespace update
