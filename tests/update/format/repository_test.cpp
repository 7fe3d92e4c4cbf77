/*
 * Pins down when a file record applies to a Windows system, how document and blob URLs are put
 * together, and which text counts as an MD5. The applicability tests build a record from a
 * comparer, a version code and two architecture flags, then ask RecordApplies about fixed Windows
 * identities. The code-to-version table is checked separately from the comparers, so a failure
 * shows which of the two steps broke. The tests share only constants and can run in any order.
 */
#include "update/format/repository.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace update {
namespace {

// The major version sits above the low 16 bits, so plain integer comparison orders by major first
// and then by minor, provided minor stays below 65536. V(6, 3) is 393219 and V(10, 0) is 655360.
constexpr std::uint32_t V(std::uint32_t major, std::uint32_t minor) {
  return major * 65536 + minor;
}

// Both flags default to true, so a test that names only a comparer and a code is decided by the
// version alone.
FileRecord Record(std::uint8_t comparer, std::uint16_t version, bool x86 = true, bool x64 = true) {
  FileRecord record;
  record.winComparer = comparer;
  record.winVersion = version;
  record.winX86 = x86;
  record.winX64 = x64;
  return record;
}

// The third member marks a 64-bit system. kTen64 and kTen32 differ in nothing else, which lets the
// architecture tests vary it alone.
constexpr WindowsIdentity kXp32{5, 1, false};
constexpr WindowsIdentity kServer2003{5, 2, true};
constexpr WindowsIdentity kVista32{6, 0, false};
constexpr WindowsIdentity kSeven64{6, 1, true};
constexpr WindowsIdentity kEight32{6, 2, false};
constexpr WindowsIdentity kEightOne64{6, 3, true};
constexpr WindowsIdentity kTen64{10, 0, true};
constexpr WindowsIdentity kTen32{10, 0, false};

TEST(WindowsVersionValue, CodeTable) {
  EXPECT_EQ(WindowsVersionValue(0), V(5, 1));
  EXPECT_EQ(WindowsVersionValue(100), V(5, 2));
  EXPECT_EQ(WindowsVersionValue(200), V(6, 0));
  EXPECT_EQ(WindowsVersionValue(300), V(6, 1));
  EXPECT_EQ(WindowsVersionValue(400), V(6, 2));
  EXPECT_EQ(WindowsVersionValue(500), V(6, 3));
  EXPECT_EQ(WindowsVersionValue(600), V(10, 0));
  // Neighbours of valid codes must not be rounded to them: 250 divided by 100 would give 2 and
  // pass for 6.0. 65535 is the largest value the code's type can hold.
  for (const std::uint16_t code : {1, 50, 99, 101, 250, 301, 599, 601, 700, 1000, 65535}) {
    EXPECT_EQ(WindowsVersionValue(code), 0u) << code;
  }
}

// A version code outside the table counts as 0.0: every running system is above it, so only the
// "at least" and "above" comparers hold, never a corrupted code that happens to match.
TEST(RecordApplies, UnknownCodeIsVersionZero) {
  for (const WindowsIdentity& w :
       {kXp32, kServer2003, kVista32, kSeven64, kEight32, kEightOne64, kTen64, kTen32}) {
    EXPECT_TRUE(RecordApplies(Record(3, 250), w));
    EXPECT_FALSE(RecordApplies(Record(0, 250), w));
    EXPECT_FALSE(RecordApplies(Record(1, 250), w));
    EXPECT_FALSE(RecordApplies(Record(2, 250), w));
    EXPECT_TRUE(RecordApplies(Record(4, 250), w));
  }
}

TEST(RecordApplies, WindowsTenAgainstSeven) {
  EXPECT_TRUE(RecordApplies(Record(3, 300), kTen64));
  EXPECT_FALSE(RecordApplies(Record(1, 300), kTen64));
}

// With R the running version and V the record's, comparers 0 to 4 mean R < V, R <= V, R == V, R >=
// V and R > V. Comparer 0 with code 600 on 6.1 asks whether 6.1 < 10.0, so the record applies.
TEST(RecordApplies, ComparerTable) {
  struct Case {
    std::uint8_t comparer;
    std::uint16_t code;
    WindowsIdentity windows;
    bool applies;
  };
  const Case cases[] = {
      // R = 6.1 against V = 6.1, 6.0 and 10.0 for every comparer.
      {0, 300, kSeven64, false},
      {0, 200, kSeven64, false},
      {0, 600, kSeven64, true},
      {1, 300, kSeven64, true},
      {1, 200, kSeven64, false},
      {1, 600, kSeven64, true},
      {2, 300, kSeven64, true},
      {2, 200, kSeven64, false},
      {2, 600, kSeven64, false},
      {3, 300, kSeven64, true},
      {3, 200, kSeven64, true},
      {3, 600, kSeven64, false},
      {4, 300, kSeven64, false},
      {4, 200, kSeven64, true},
      {4, 600, kSeven64, false},
      // The minor version counts.
      {0, 500, kEight32, true},
      {4, 400, kEightOne64, true},
      {2, 100, kServer2003, true},
      {2, 0, kXp32, true},
      {0, 0, kXp32, false},
      {1, 0, kXp32, true},
      // Comparers 5 and above never apply.
      {5, 300, kSeven64, false},
      {6, 0, kTen64, false},
      {255, 250, kTen64, false},
  };
  for (const Case& c : cases) {
    // The comparer is widened to int because a stream prints an 8-bit integer as a character.
    EXPECT_EQ(RecordApplies(Record(c.comparer, c.code), c.windows), c.applies)
        << "comparer " << int{c.comparer} << " code " << c.code << " on " << c.windows.major << "."
        << c.windows.minor;
  }
}

TEST(RecordApplies, ArchitectureFlags) {
  struct Case {
    bool x86;
    bool x64;
    bool on32;
    bool on64;
  };
  const Case cases[] = {
      {false, false, true, true},  // neither flag: everywhere
      {true, true, true, true},
      {true, false, true, false},  // only "win_x86": 32-bit only
      {false, true, false, true},  // only "win_x64": 64-bit only
  };
  // Comparer 3 with code 0 asks for at least 5.1, which 10.0 meets, so the flags alone decide the
  // result.
  for (const Case& c : cases) {
    EXPECT_EQ(RecordApplies(Record(3, 0, c.x86, c.x64), kTen32), c.on32) << c.x86 << c.x64;
    EXPECT_EQ(RecordApplies(Record(3, 0, c.x86, c.x64), kTen64), c.on64) << c.x86 << c.x64;
  }
}

TEST(RecordApplies, BothConditionsMustHold) {
  EXPECT_FALSE(RecordApplies(Record(0, 300, true, false), kTen64));  // neither
  EXPECT_FALSE(RecordApplies(Record(3, 300, true, false), kTen64));  // version only
  EXPECT_FALSE(RecordApplies(Record(0, 300, false, true), kTen64));  // architecture only
  EXPECT_TRUE(RecordApplies(Record(3, 300, false, true), kTen64));
}

// One record pins every default: comparer 2 with code 600 accepts exactly 10.0, and the lone x64
// flag rejects a 32-bit identity.
TEST(RecordApplies, DefaultIdentityIsTenSixtyFour) {
  const WindowsIdentity defaults;
  EXPECT_TRUE(RecordApplies(Record(2, 600, false, true), defaults));
}

TEST(RepositoryUrls, Documents) {
  EXPECT_EQ(DocumentUrl("https://docs.example", kCommitHeadName) + CacheBusterQuery(0),
            "https://docs.example/commit_head.json?time=0");
  // The largest 32-bit value must be printed as unsigned, not as -1.
  EXPECT_EQ(DocumentUrl("https://docs.example", kCommitHeadName) + CacheBusterQuery(4294967295u),
            "https://docs.example/commit_head.json?time=4294967295");
  EXPECT_EQ(DocumentUrl("https://docs.example/repo", kFullFileTreeName) + CacheBusterQuery(123456),
            "https://docs.example/repo/full_file_tree.json?time=123456");
  EXPECT_EQ(
      DocumentUrl("https://docs.example", CommitDocumentName("9f86d081884c7d659a2feaa0c55ad015")),
      "https://docs.example/commit_9f86d081884c7d659a2feaa0c55ad015.json");
  EXPECT_EQ(DocumentUrl("https://docs.example", PatchDocumentName("9f86")),
            "https://docs.example/patches_9f86.json");
}

// Blobs are fanned out into directories named by the first two characters of their MD5 text,
// kept in the case the document gives.
TEST(RepositoryUrls, Blob) {
  EXPECT_EQ(BlobUrl("http://blobs.example", "0a1b2c3d4e5f67890a1b2c3d4e5f6789"),
            "http://blobs.example/blobs/0a/0a1b2c3d4e5f67890a1b2c3d4e5f6789.jpg");
  EXPECT_EQ(BlobUrl("http://blobs.example", "FFEEDDCCBBAA99887766554433221100"),
            "http://blobs.example/blobs/FF/FFEEDDCCBBAA99887766554433221100.jpg");
  // The parser never lets such text through; the URL helper still stays in bounds.
  EXPECT_EQ(BlobUrl("http://b", "a"), "http://b/blobs/a/a.jpg");
  // Empty text gives an empty directory and an empty name, while the separators and the extension
  // stay.
  EXPECT_EQ(BlobUrl("http://b", ""), "http://b/blobs//.jpg");
}

TEST(IsMd5Text, Table) {
  EXPECT_TRUE(IsMd5Text("0123456789abcdef0123456789abcdef"));
  EXPECT_TRUE(IsMd5Text("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_TRUE(IsMd5Text("d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_FALSE(IsMd5Text(""));
  EXPECT_FALSE(IsMd5Text("0a"));
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcdef0"));
  // The last characters here and in the next check, 'g' and '/', lie just outside the ASCII ranges
  // a-f and 0-9, which catches a range test that is off by one.
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcde/"));
  // The length is a correct 32, so only the space in the middle can cause the refusal.
  EXPECT_FALSE(IsMd5Text("0123456789abcdef 123456789abcdef"));
}

}  // namespace
}  // namespace update
