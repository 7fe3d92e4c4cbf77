#include "update/patch_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/patch_frames.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace update {
namespace {

using testing_support::PatchWithWindowLog;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WithContentSize;
using testing_support::WriteFileBytes;

namespace fs = std::filesystem;

// The mt19937 sequence is fixed by the standard, so the same size and seed give the same bytes in
// every run. Tests depend on this when they call EditedBase() once to make a patch and again to
// check the result.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(rng() & 0xFF);
  return bytes;
}

// Computed with zlib directly, independently of the code under test. Adler-32 starts at 1, so
// empty content gives checksum 1 and size 0. The length passes through uInt, so contents must stay
// below 4 GiB; the ones here are about 1 MiB.
FileChecksum ChecksumOf(const std::string& content) {
  const uLong adler =
      adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uInt>(content.size()));
  return {static_cast<std::uint32_t>(adler), content.size()};
}

// Incompressible data, so that a small patch can only come from the base.
const std::string& Base() {
  // Generated on the first call and then shared by reference, so callers that want to edit it take
  // a copy, as EditedBase() does.
  static const std::string base = RandomBytes(1 << 20, 1);
  return base;
}

// 1% of the bytes changed in scattered places, plus insertions that shift everything after them.
std::string EditedBase() {
  std::string edited = Base();
  std::mt19937 rng(2);
  // 1048576 / 100 gives 10485 writes. A position can come up twice, or get the value it already
  // had, so that is an upper limit on the changed bytes.
  for (std::size_t i = 0; i < edited.size() / 100; ++i) {
    edited[rng() % edited.size()] = static_cast<char>(rng() & 0xFF);
  }
  // All three positions are computed before the first insertion: 1000, 349525 and 524288. Each
  // also seeds its own block, so the three insertions differ and cannot be matched against each
  // other.
  for (std::size_t at : {std::size_t{1000}, edited.size() / 3, edited.size() / 2}) {
    edited.insert(at, RandomBytes(777, static_cast<std::uint32_t>(at)));
  }
  // The insertions add 3 * 777 = 2331 bytes, so this cuts at 1050907 * 3 / 4 = 788180. The result
  // is 1046811 bytes, and what follows the cut sits 1765 bytes earlier than in the base.
  edited.erase(edited.size() * 3 / 4, 4096);
  return edited;
}

struct RoundTrip {
  // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
  // characters GoogleTest accepts there.
  const char* name;
  std::string base;
  std::string target;
};

// Test names only: the contents are too long to print.
void PrintTo(const RoundTrip& trip, std::ostream* out) { *out << trip.name; }

class PatchRoundTripTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(PatchRoundTripTest, AppliedPatchGivesTheTargetExactly) {
  const auto& [name, base, target] = GetParam();
  TempDir dir;
  auto patch = CreatePatch(base, target);
  ASSERT_TRUE(patch) << patch.error();
  WriteFileBytes(dir / "base", base);
  WriteFileBytes(dir / "patch", *patch);

  FileDigest digest;
  // The caller states what the base should be. Here that is the true checksum, so the outcome
  // depends on the patch alone.
  ASSERT_EQ(ApplyPatchFile(dir / "base", ChecksumOf(base), dir / "patch", dir / "out", digest),
            PatchOutcome::kApplied);
  EXPECT_EQ(ReadFileBytes(dir / "out"), target);
  // The digest describes the file written, not the patch. The MD5 is checked only for its length,
  // 32 characters as hex text.
  EXPECT_EQ(digest.size, target.size());
  EXPECT_EQ(digest.adler32, ChecksumOf(target).adler32);
  EXPECT_EQ(digest.md5.size(), 32u);
  // The base is only read.
  EXPECT_EQ(ReadFileBytes(dir / "base"), base);
}

// Besides ordinary edits, these cover an empty side, both sides empty, and a one-byte base that
// can contribute next to nothing to a 1 MiB target.
INSTANTIATE_TEST_SUITE_P(
    Contents, PatchRoundTripTest,
    testing::Values(RoundTrip{"Unchanged", Base(), Base()},
                    RoundTrip{"ScatteredEditsAndShiftingInsertions", Base(), EditedBase()},
                    RoundTrip{"FromEmptyBase", "", RandomBytes(5000, 3)},
                    RoundTrip{"ToEmptyTarget", RandomBytes(5000, 4), ""},
                    RoundTrip{"BothEmpty", "", ""}, RoundTrip{"OneByteEach", "a", "b"},
                    RoundTrip{"TargetLargerThanBase", "x", Base()}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PatchSizeTest, SmallEditsOfALargeFileMakeASmallPatch) {
  // The limit is 1046811 / 20 = 52340 bytes. The edits and insertions alone bring up to 12816 new
  // bytes, and without the base the random target would take about 1 MiB, so only matches against
  // shifted base data can pass.
  const std::string target = EditedBase();
  auto patch = CreatePatch(Base(), target);
  ASSERT_TRUE(patch) << patch.error();
  // About 1% of the bytes differ; the rest must come from the base, however far it shifted.
  EXPECT_LT(patch->size(), target.size() / 20);
}

// One way for applying to go wrong. The checksum and the budget pointer are passed to `spoil` by
// reference, so a case can replace them as well as change the files.
struct Failure {
  const char* name;
  // Changes the files (base, patch) and the expected base before the patch is applied.
  std::function<void(const TempDir&, FileChecksum&, DecoderMemoryBudget*&)> spoil;
  PatchOutcome expected;
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

// Lives at namespace scope because its address is still in use after `spoil` has returned. 64 KiB
// is far less than the 1 MiB base.
DecoderMemoryBudget tinyBudget(64 * 1024);

class PatchFailureTest : public testing::TestWithParam<Failure> {};

TEST_P(PatchFailureTest, FailsWithoutAResult) {
  const auto& failure = GetParam();
  TempDir dir;
  static const auto patch = CreatePatch(Base(), EditedBase());
  ASSERT_TRUE(patch) << patch.error();
  WriteFileBytes(dir / "base", Base());
  WriteFileBytes(dir / "patch", *patch);
  FileChecksum expectedBase = ChecksumOf(Base());
  DecoderMemoryBudget* budget = nullptr;
  failure.spoil(dir, expectedBase, budget);

  FileDigest digest;
  digest.md5 = "untouched";
  EXPECT_EQ(ApplyPatchFile(dir / "base", expectedBase, dir / "patch", dir / "out", digest, budget),
            failure.expected);
  EXPECT_EQ(digest.md5, "untouched");
  EXPECT_FALSE(fs::exists(dir / "out")) << "a refused patch leaves what it wrote";
}

// XOR with a nonzero value is certain to change the byte, where writing a fixed value might not.
// `at` must lie within the file.
void FlipByte(const fs::path& file, std::size_t at) {
  std::string bytes = ReadFileBytes(file);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  WriteFileBytes(file, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFailureTest,
    testing::Values(
        Failure{"CorruptedInTheMiddle",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  FlipByte(dir / "patch", ReadFileBytes(dir / "patch").size() / 2);
                },
                PatchOutcome::kCorruptPatch},
        Failure{"CutShort",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  const std::string patch = ReadFileBytes(dir / "patch");
                  WriteFileBytes(dir / "patch", patch.substr(0, patch.size() - 10));
                },
                PatchOutcome::kCorruptPatch},
        Failure{"TrailingBytes",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch", ReadFileBytes(dir / "patch") + "more");
                },
                PatchOutcome::kCorruptPatch},
        Failure{"NotAPatch",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch", "<html>not found</html>");
                },
                PatchOutcome::kCorruptPatch},
        Failure{"EmptyPatch",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch", "");
                },
                PatchOutcome::kCorruptPatch},
        // The local file is not what the caller expects it to be.
        Failure{"BaseChanged",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  FlipByte(dir / "base", 12345);
                },
                PatchOutcome::kBaseMismatch},
        Failure{"BaseMissing",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  fs::remove(dir / "base");
                },
                PatchOutcome::kBaseMismatch},
        // The local file is what the caller expects, but the patch was made from
        // another content: the frame's checksum of the result catches it.
        Failure{"PatchOfAnotherBase",
                [](const TempDir& dir, FileChecksum& expected, DecoderMemoryBudget*&) {
                  FlipByte(dir / "base", 12345);
                  expected = ChecksumOf(ReadFileBytes(dir / "base"));
                },
                PatchOutcome::kCorruptPatch},
        Failure{"WindowOverTheBound",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch",
                                 PatchWithWindowLog(Base(), EditedBase(), kPatchWindowLogMax + 1));
                },
                PatchOutcome::kTooLarge},
        // Nothing says when its output ends: refused before any of it is written.
        Failure{"WithoutTheSizeOfItsResult",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch", PatchWithWindowLog(Base(), EditedBase(), 24));
                },
                PatchOutcome::kUnsized},
        Failure{"ResultLargerThanItsSize",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch",
                                 WithContentSize(PatchWithWindowLog(Base(), EditedBase(), 24),
                                                 EditedBase().size() - 1));
                },
                PatchOutcome::kCorruptPatch},
        Failure{"ResultSmallerThanItsSize",
                [](const TempDir& dir, FileChecksum&, DecoderMemoryBudget*&) {
                  WriteFileBytes(dir / "patch",
                                 WithContentSize(PatchWithWindowLog(Base(), EditedBase(), 24),
                                                 EditedBase().size() + 1));
                },
                PatchOutcome::kCorruptPatch},
        Failure{"BaseOverTheBound",
                [](const TempDir&, FileChecksum& expected, DecoderMemoryBudget*&) {
                  expected.size = kLargestPatchedFile + 1;
                },
                PatchOutcome::kTooLarge},
        Failure{"BudgetTooSmall",
                [](const TempDir&, FileChecksum&, DecoderMemoryBudget*& budget) {
                  budget = &tinyBudget;
                },
                PatchOutcome::kStopped}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(PatchWindowTest, PatchWithinTheBoundIsAppliedWhateverItsWindow) {
  TempDir dir;
  WriteFileBytes(dir / "base", Base());
  WriteFileBytes(dir / "patch",
                 WithContentSize(PatchWithWindowLog(Base(), EditedBase(), kPatchWindowLogMax),
                                 EditedBase().size()));
  FileDigest digest;
  EXPECT_EQ(ApplyPatchFile(dir / "base", ChecksumOf(Base()), dir / "patch", dir / "out", digest),
            PatchOutcome::kApplied);
  EXPECT_EQ(ReadFileBytes(dir / "out"), EditedBase());
}

TEST(PatchMemoryTest, ApplyingHoldsTheBaseAndAtMostOneWindowFromTheBudget) {
  TempDir dir;
  const std::string target = EditedBase();
  WriteFileBytes(dir / "base", Base());
  WriteFileBytes(dir / "patch", *CreatePatch(Base(), target));
  DecoderMemoryBudget budget(std::uint64_t{1} << 30);
  FileDigest digest;
  ASSERT_EQ(
      ApplyPatchFile(dir / "base", ChecksumOf(Base()), dir / "patch", dir / "out", digest, &budget),
      PatchOutcome::kApplied);
  EXPECT_GE(budget.peak(), Base().size() + target.size());
  EXPECT_LE(budget.peak(), Base().size() + target.size() + (std::uint64_t{2} << 20));
  // The largest file the bound admits fits what a 32-bit process can spare for one decoder.
  EXPECT_LE(PatchApplyMemory(kLargestPatchedFile, kLargestPatchedFile), std::uint64_t{257} << 20);
}

#ifndef _WIN32
// What a patch writes, seen through the system: the child applying it may not grow a file past
// `limit` bytes, so a write beyond it would end the patch as a failed write instead.
PatchOutcome ApplyWithFileSizeLimit(const TempDir& dir, const std::string& base,
                                    std::uint64_t limit) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit bound{limit, limit};
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) ::_exit(100);
    FileDigest digest;
    ::_exit(static_cast<int>(
        ApplyPatchFile(dir / "base", ChecksumOf(base), dir / "patch", dir / "out", digest)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return static_cast<PatchOutcome>(WEXITSTATUS(status));
}

// Applying maps both files and lets their pages go as it moves on: a base and a result of 48 MiB
// each never stand in the process's memory at once. Measured in a child of its own, whose peak
// starts from this process's.
TEST(PatchMemoryTest, LargeFilesAreNotHeldInMemory) {
  TempDir dir;
  const std::size_t size = std::size_t{48} << 20;
  std::string base = RandomBytes(size, 5);
  std::string target = base;
  for (std::size_t at = 0; at < size; at += size / 64) target[at] = static_cast<char>(~target[at]);
  WriteFileBytes(dir / "base", base);
  WriteFileBytes(dir / "patch", *CreatePatch(base, target));
  const FileChecksum checksum = ChecksumOf(base);
  const FileChecksum wanted = ChecksumOf(target);
  base = {};
  target = {};

  const pid_t child = ::fork();
  if (child == 0) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    FileDigest digest;
    const PatchOutcome outcome =
        ApplyPatchFile(dir / "base", checksum, dir / "patch", dir / "out", digest);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (outcome != PatchOutcome::kApplied || digest.adler32 != wanted.adler32) ::_exit(2);
    // ru_maxrss is in KiB; both files together would be 96 MiB.
    ::_exit(after.ru_maxrss - before.ru_maxrss < 32 * 1024 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not applied, 1: the peak grew by 32 MiB or more";
}

// A few kilobytes of patch that would decode to 64 MiB of zeros: without its size it is refused
// before anything is written, and with a size it stops there.
TEST(PatchOutputTest, NothingIsWrittenPastTheSizeOfTheResult) {
  TempDir dir;
  const std::string base = RandomBytes(4096, 3);
  const std::string zeros(std::size_t{64} << 20, '\0');
  const std::string unsized = PatchWithWindowLog(base, zeros, 20);
  ASSERT_LT(unsized.size(), 8192u);
  WriteFileBytes(dir / "base", base);

  WriteFileBytes(dir / "patch", unsized);
  EXPECT_EQ(ApplyWithFileSizeLimit(dir, base, 0), PatchOutcome::kUnsized);
  WriteFileBytes(dir / "patch", WithContentSize(unsized, 100000));
  EXPECT_EQ(ApplyWithFileSizeLimit(dir, base, 100000), PatchOutcome::kCorruptPatch);
  EXPECT_FALSE(fs::exists(dir / "out"));
  // The same patch telling its true size is applied.
  WriteFileBytes(dir / "patch", WithContentSize(unsized, zeros.size()));
  EXPECT_EQ(ApplyWithFileSizeLimit(dir, base, zeros.size()), PatchOutcome::kApplied);
  EXPECT_EQ(fs::file_size(dir / "out"), zeros.size());
}
#endif

}  // namespace
}  // namespace update
