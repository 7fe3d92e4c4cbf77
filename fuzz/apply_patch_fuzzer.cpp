// A base and a patch, as a player's file and the patch host's answer: the first two bytes give
// the base's length (at most 64 KiB), the base follows, the rest is the patch. The patch is
// applied with a memory budget of 64 MiB; output is bounded by the size its frame states.
// Refused: nothing is left behind and the digest is untouched. Applied: the file has the size
// the frame states (read by a frame header reader of our own) and the Adler-32 and size the
// digest reports (computed here).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "fuzz_files.h"
#include "update/local_files.h"
#include "update/patch_codec.h"

namespace {

using fuzzing::Require;

std::uint32_t Adler32(std::string_view bytes) {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (const char c : bytes) {
    a = (a + static_cast<unsigned char>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The content size a zstd frame header states (RFC 8878, 3.1.1.1), when it states one.
std::optional<std::uint64_t> FrameContentSize(std::string_view frame) {
  if (frame.size() < 5 || frame.substr(0, 4) != "\x28\xB5\x2F\xFD") return std::nullopt;
  const auto descriptor = static_cast<unsigned char>(frame[4]);
  const unsigned sizeFlag = descriptor >> 6;
  const bool singleSegment = (descriptor & 0x20) != 0;
  const unsigned dictionaryFlag = descriptor & 3;
  static constexpr std::size_t kSizeBytes[] = {0, 2, 4, 8};
  static constexpr std::size_t kDictionaryBytes[] = {0, 1, 2, 4};
  const std::size_t sizeBytes = sizeFlag == 0 && singleSegment ? 1 : kSizeBytes[sizeFlag];
  if (sizeBytes == 0) return std::nullopt;
  const std::size_t at = 5 + (singleSegment ? 0 : 1) + kDictionaryBytes[dictionaryFlag];
  if (frame.size() < at + sizeBytes) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = sizeBytes; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(frame[at + i]);
  }
  return sizeBytes == 2 ? value + 256 : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  const std::size_t baseLength =
      std::min<std::size_t>(static_cast<unsigned char>(input[0]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8,
                            input.size() - 2);
  const std::string_view base = input.substr(2, baseLength);
  const std::string_view patch = input.substr(2 + baseLength);

  const auto baseFile = fuzzing::WorkFile("base");
  const auto patchFile = fuzzing::WorkFile("patch");
  const auto target = fuzzing::WorkFile("patched");
  fuzzing::WriteWorkFile(baseFile, base);
  fuzzing::WriteWorkFile(patchFile, patch);
  update::DecoderMemoryBudget budget(std::uint64_t{64} << 20);
  update::FileDigest digest;
  digest.md5 = "untouched";
  const update::PatchOutcome outcome = update::ApplyPatchFile(
      baseFile, {Adler32(base), base.size()}, patchFile, target, digest, &budget);
  Require(budget.peak() <= budget.total());

  std::error_code error;
  if (outcome != update::PatchOutcome::kApplied) {
    Require(!std::filesystem::exists(target, error));
    Require(digest.md5 == "untouched");
    return 0;
  }
  const std::string result = fuzzing::ReadWorkFile(target);
  const std::optional<std::uint64_t> stated = FrameContentSize(patch);
  Require(stated.has_value() && result.size() == *stated);
  Require(result.size() <= update::kLargestPatchedFile);
  Require(digest.size == result.size() && digest.adler32 == Adler32(result));
  Require(update::IsMd5Text(digest.md5));
  return 0;
}
