#include "update/download_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace update {
namespace {

constexpr const char* kContentMd5 = "9e107d9d372bb6826bd81d3542a419d6";
constexpr const char* kBlobMd5 = "e4d909c290d0fb1ca068ffaddf22cbd0";

// The record names its file either by the content's MD5 or by the blob's, in either letter case;
// the Adler-32 is always the content's.
TEST(RecordCheck, TakesTheContentOrTheBlobByTheRecordsMd5) {
  struct Case {
    const char* name;
    std::string recordMd5;
    std::uint32_t contentAdler32;
    std::optional<std::string> blobMd5;
    RecordCheck expected;
  };
  const Case cases[] = {
      {"content named", kContentMd5, 7, std::nullopt, RecordCheck::kPasses},
      {"content named in capitals", "9E107D9D372BB6826BD81D3542A419D6", 7, std::nullopt,
       RecordCheck::kPasses},
      {"blob named, blob digested", kBlobMd5, 7, kBlobMd5, RecordCheck::kPasses},
      {"blob named, blob not digested", kBlobMd5, 7, std::nullopt, RecordCheck::kMd5Differs},
      {"neither named", "00000000000000000000000000000000", 7, kBlobMd5, RecordCheck::kMd5Differs},
      {"other Adler-32", kContentMd5, 8, std::nullopt, RecordCheck::kAdler32Differs},
      {"other Adler-32, blob named", kBlobMd5, 8, kBlobMd5, RecordCheck::kAdler32Differs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileRecord record;
    record.fileHashMd5 = c.recordMd5;
    record.fileHashAdler32 = 7;
    const StagedContent staged{"staged", {c.contentAdler32, kContentMd5, 43}, c.blobMd5};
    EXPECT_EQ(CheckAgainstRecord(record, staged), c.expected);
  }
}

}  // namespace
}  // namespace update
