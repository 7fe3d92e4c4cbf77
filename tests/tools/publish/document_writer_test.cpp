/*
 * Builds commit documents and heads, encodes them with the publisher's writer and reads them back
 * with the launcher's decoder and parser, so that both sides must agree on JSON, encryption and
 * padding. Each round trip uses one cipher with a random key for both directions. The last test
 * covers text that cannot be written as JSON.
 */
#include "publish/document_writer.h"

#include <gtest/gtest.h>

#include "repository_reader.h"

namespace {

// The checksum and size lie at the top of the 32-bit range, where a detour through a signed 32-bit
// type would change them. winX86 and winX64 differ so that swapping the two shows up.
update::FileRecord Record(std::string path, std::string name, std::uint8_t fileType) {
  update::FileRecord record;
  record.clientPath = std::move(path);
  record.clientFileName = std::move(name);
  record.winComparer = 4;
  record.winVersion = 600;
  record.winX86 = false;
  record.winX64 = true;
  record.action = update::kActionDelete;
  record.fileHashMd5 = "0123456789abcdef0123456789abcdef";
  record.fileHashAdler32 = 0xFFFFFFFFu;
  record.fileSizeCompressed = 0xFFFFFFFEu;
  record.fileType = fileType;
  return record;
}

TEST(DocumentWriter, TheLauncherReadsBackEveryField) {
  const crypto::CBlowFish cipher(publish_testing::RandomDocumentKey());
  update::CommitDocument document;
  document.parentCommitHash = "aa";
  document.commitHash = "bb";
  // The quotation marks must be escaped in the JSON and come back unescaped.
  document.version = "2.0 \"beta\"";
  document.commitFileData.push_back(Record(".\\", "top.bin", update::kFilePlain));
  // The directory name holds two-byte UTF-8 characters beside backslashes, which JSON has to
  // escape.
  auto container = Record(".\\data\\\xC3\xA9t\xC3\xA9\\", "pack.pak", update::kFileContainer);
  container.fileChild.push_back({"maps\\", "a.map", "00112233445566778899aabbccddeeff", 7, 9, 1});
  document.commitFileData.push_back(container);

  auto json = publish::CommitDocumentJson(document);
  ASSERT_TRUE(json) << json.error();
  auto encoded = publish::EncodeDocument(*json, cipher);
  ASSERT_TRUE(encoded) << encoded.error();
  auto text = update::DecodeDocument(*encoded, cipher);
  ASSERT_TRUE(text) << text.error();
  auto parsed = update::ParseCommitDocument(*text);
  ASSERT_TRUE(parsed) << parsed.error();

  EXPECT_EQ(parsed->parentCommitHash, "aa");
  EXPECT_EQ(parsed->commitHash, "bb");
  EXPECT_EQ(parsed->version, document.version);
  ASSERT_EQ(parsed->commitFileData.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& in = document.commitFileData[i];
    const auto& out = parsed->commitFileData[i];
    EXPECT_EQ(out.clientPath, in.clientPath);
    EXPECT_EQ(out.clientFileName, in.clientFileName);
    EXPECT_EQ(out.winComparer, in.winComparer);
    EXPECT_EQ(out.winVersion, in.winVersion);
    EXPECT_EQ(out.winX86, in.winX86);
    EXPECT_EQ(out.winX64, in.winX64);
    EXPECT_EQ(out.action, in.action);
    EXPECT_EQ(out.fileHashMd5, in.fileHashMd5);
    EXPECT_EQ(out.fileHashAdler32, in.fileHashAdler32);
    EXPECT_EQ(out.fileSizeCompressed, in.fileSizeCompressed);
    EXPECT_EQ(out.fileType, in.fileType);
    EXPECT_EQ(out.fileChild.size(), in.fileChild.size());
  }
  EXPECT_EQ(parsed->commitFileData[1].fileChild.at(0).childFileName, "a.map");
  EXPECT_EQ(parsed->commitFileData[1].fileChild.at(0).fileHashAdler32, 7u);
}

TEST(DocumentWriter, EveryLengthPadsToWholeBlocks) {
  const crypto::CBlowFish cipher(publish_testing::RandomDocumentKey());
  // Around the 8-byte block boundary: {"head":"a","version":"12"} is 28 bytes.
  for (std::size_t extra = 0; extra <= 9; ++extra) {
    // Ten consecutive lengths, with heads of 1 to 10 characters, reach each remainder modulo 8,
    // including text that already fills its last block.
    const update::CommitHead head{std::string(extra + 1, 'a'), "12"};
    auto json = publish::CommitHeadJson(head);
    ASSERT_TRUE(json);
    auto encoded = publish::EncodeDocument(*json, cipher);
    ASSERT_TRUE(encoded);
    auto text = update::DecodeDocument(*encoded, cipher);
    ASSERT_TRUE(text) << text.error();
    // Comparing the text itself, and not just the parsed fields, shows that no padding is left at
    // its end.
    EXPECT_EQ(*text, *json);
    auto parsed = update::ParseCommitHead(*text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->head, head.head);
  }
}

TEST(DocumentWriter, TextThatIsNotUtf8IsRefused) {
  // The byte 0xFF cannot occur in UTF-8, so the writer has to return an error instead of a
  // document.
  auto json = publish::CommitHeadJson({"ab", "\xFF"});
  EXPECT_FALSE(json);
}

}  // namespace
