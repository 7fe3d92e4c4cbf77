// Malformed input for every parser of the format module: random bytes, mutations of valid
// documents, truncations and oversized input, from fixed seeds. Nothing may crash (the
// sanitizer build checks memory and undefined behaviour); whatever is accepted must keep the
// module's promises. The libFuzzer targets in fuzz/ explore the same entry points longer.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.h"
#include "update/format/document_builder.h"
#include "update/format/repository.h"

namespace update {
namespace {

using testing::CommitDocumentJson;
using testing::Envelope;
using testing::PadToBlocks;
using testing::TestCipher;
using testing::ValidContainerRecord;
using testing::ValidRecord;

// Inputs drawn per test, split among the input kinds by the remainder of i: ParseCommitHead gets
// 1000 of each kind. A change here makes a sequence run longer or shorter but leaves its beginning
// as it was.
constexpr int kIterations = 3000;

// Source of the random input. One engine feeds every method, so each draw shifts the later ones:
// adding or reordering a call gives a test different inputs from that point on, even under the
// same seed. The standard fixes the engine's sequence but not how the distribution maps it, so
// another standard library may produce other inputs.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : rng_(seed) {}

  // Yields 0 to bound - 1. The distribution includes both its ends, hence the - 1; with a bound of
  // 0 that would wrap to the largest size_t, so 0 comes back instead. That 0 is no valid index
  // into an empty string, which is why callers test for emptiness before indexing.
  std::size_t Below(std::size_t bound) {
    return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng_);
  }
  // Draws through Below because uniform_int_distribution is not defined for character types.
  char Byte() { return static_cast<char>(Below(256)); }

  std::string RandomBytes(std::size_t maxLength) {
    std::string bytes(Below(maxLength + 1), '\0');
    for (char& b : bytes) b = Byte();
    return bytes;
  }

  // Bytes drawn from the characters a parser cares about.
  std::string RandomTokens(std::size_t maxTokens) {
    static const std::string_view kTokens[] = {"{",
                                               "}",
                                               "[",
                                               "]",
                                               ":",
                                               ",",
                                               "\"",
                                               "\\",
                                               " ",
                                               "\n",
                                               "\0",
                                               "0",
                                               "1",
                                               "-1",
                                               "1.0",
                                               "1e9",
                                               "4294967296",
                                               "255",
                                               "256",
                                               "65536",
                                               "null",
                                               "true",
                                               "false",
                                               "\"head\"",
                                               "\"version\"",
                                               "\"commit_file_data\"",
                                               "\"client_path\"",
                                               "\"file_child\"",
                                               "\"file_type\"",
                                               "2",
                                               "\\u0000",
                                               "\\ud800",
                                               "..",
                                               ".\\\\",
                                               "C:",
                                               "\\\\\\\\",
                                               "CON",
                                               "\xC3",
                                               "\xFF",
                                               "=",
                                               "A"};
    std::string text;
    const std::size_t count = Below(maxTokens + 1);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view token = kTokens[Below(std::size(kTokens))];
      text.append(token.data(), token.size());
    }
    return text;
  }

  // Takes its argument by value, so the caller's seed stays intact for the next iteration. One to
  // four edits are stacked, each working on the result of the one before; the text may therefore
  // become empty halfway, and every edit has to cope with that.
  std::string Mutate(std::string text) {
    const std::size_t rounds = 1 + Below(4);
    for (std::size_t r = 0; r < rounds; ++r) {
      // An insertion point, not an index: it may equal the size, which insert, erase and substr
      // accept. It is drawn anew each round because the previous edit may have shortened the text.
      const std::size_t at = Below(text.size() + 1);
      switch (Below(8)) {
        case 0:  // flip a bit
          if (!text.empty()) text[Below(text.size())] ^= static_cast<char>(1 << Below(8));
          break;
        case 1:  // replace a byte
          if (!text.empty()) text[Below(text.size())] = Byte();
          break;
        case 2:  // insert bytes
          text.insert(at, RandomBytes(4));
          break;
        case 3:  // insert tokens
          text.insert(at, RandomTokens(3));
          break;
        case 4:  // delete a range
          // May ask for more than is left; erase then stops at the end of the string.
          text.erase(at, Below(16));
          break;
        case 5:  // truncate
          // The new length is at most the old one, so resize never pads the text with NUL
          // characters.
          text.resize(Below(text.size() + 1));
          break;
        case 6: {  // duplicate a range
          // Limited to what follows the position. With "abcd", position 1 and length 2 the copy is
          // "bc" and the result "abcbcd".
          const std::size_t length = Below(text.size() - at + 1);
          text.insert(at, text.substr(at, length));
          break;
        }
        default: {  // swap two bytes
          if (text.size() >= 2) std::swap(text[Below(text.size())], text[Below(text.size())]);
          break;
        }
      }
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// The promises of an accepted path: it names something, has no root and needs no normalizing. The
// input is passed only to label failures.
void CheckAcceptedPath(const std::filesystem::path& path, std::string_view input) {
  // Comes first because an empty path would pass the checks below: it is relative and has no parts
  // to loop over. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_FALSE(path.empty()) << input;
  EXPECT_TRUE(path.is_relative()) << input;
  // Not implied by the check above: on Windows "C:x" and "\x" count as relative although they have
  // a root.
  EXPECT_FALSE(path.has_root_path()) << input;
  for (const auto& part : path) {
    EXPECT_NE(part, "..") << input;
    EXPECT_NE(part, ".") << input;
    // Iterating a path that ends in a separator yields an empty last part, so this also rules out
    // a trailing separator.
    EXPECT_FALSE(part.empty()) << input;
  }
  EXPECT_EQ(path.lexically_normal(), path) << input;
}

// Either outcome is fine for arbitrary text, but a refusal must explain itself and an accepted
// document must hold only valid records.
void CheckDocument(std::string_view text) {
  auto commit = ParseCommitDocument(text);
  if (!commit) {
    EXPECT_FALSE(commit.error().empty());
    return;
  }
  for (const FileRecord& record : commit->commitFileData) {
    EXPECT_TRUE(IsMd5Text(record.fileHashMd5)) << text;
    CheckAcceptedPath(record.localPath, text);
    // The stored local path must be what the mapping yields for the record's own client path and
    // name, so the parser cannot bypass or alter the path rules.
    auto again = MapRepositoryPath(record.clientPath, record.clientFileName);
    // Must be an ASSERT: the next check dereferences the result.
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, record.localPath);
  }
}

void CheckHead(std::string_view text) {
  auto head = ParseCommitHead(text);
  if (!head) {
    EXPECT_FALSE(head.error().empty());
  }
}

// Valid starting points for Mutate: a plain record, a plain record with a container, a container
// alone and an empty list. The raw string literal keeps its quotes, so that argument is a JSON
// string, not bare text.
std::vector<std::string> DocumentSeeds() {
  return {
      CommitDocumentJson({ValidRecord().Json()}),
      CommitDocumentJson({ValidRecord().Json(), ValidContainerRecord().Json()}),
      CommitDocumentJson({ValidContainerRecord().Json()}, R"("0123456789abcdef")"),
      CommitDocumentJson({}),
  };
}

TEST(FormatRobustness, ParseCommitHead) {
  Mutator m(1001);
  const std::string seed = R"({"head":"0123456789abcdef0123456789abcdef","version":"1.0.3"})";
  for (int i = 0; i < kIterations; ++i) {
    switch (i % 3) {
      case 0:
        CheckHead(m.RandomBytes(128));
        break;
      case 1:
        CheckHead(m.RandomTokens(24));
        break;
      default:
        CheckHead(m.Mutate(seed));
        break;
    }
  }
}

TEST(FormatRobustness, ParseCommitDocument) {
  Mutator m(2002);
  const std::vector<std::string> seeds = DocumentSeeds();
  for (int i = 0; i < kIterations; ++i) {
    // Remainders 2 and 3 both reach the default branch, so half the inputs are mutated documents,
    // the kind most likely to get deep into the parser.
    switch (i % 4) {
      case 0:
        CheckDocument(m.RandomBytes(256));
        break;
      case 1:
        CheckDocument(m.RandomTokens(64));
        break;
      default:
        CheckDocument(m.Mutate(seeds[m.Below(seeds.size())]));
        break;
    }
  }
}

TEST(FormatRobustness, MapRepositoryPath) {
  Mutator m(3003);
  const std::string seedsPath[] = {".\\data\\maps\\", ".\\", "./a/b/"};
  const std::string seedsName[] = {"game.pak", "launcher.exe", "x"};
  for (int i = 0; i < kIterations * 3; ++i) {
    std::string clientPath;
    std::string fileName;
    switch (i % 3) {
      case 0:
        clientPath = m.RandomBytes(24);
        fileName = m.RandomBytes(12);
        break;
      case 1:
        // The fixed ".\" and closing "\" satisfy the outer form, so the random tokens reach the
        // checks on single components.
        clientPath = ".\\" + m.RandomTokens(6) + "\\";
        fileName = m.RandomTokens(3);
        break;
      default:
        clientPath = m.Mutate(seedsPath[m.Below(3)]);
        fileName = m.Mutate(seedsName[m.Below(3)]);
        break;
    }
    auto path = MapRepositoryPath(clientPath, fileName);
    if (path) {
      CheckAcceptedPath(*path, clientPath + "|" + fileName);
    }
  }
}

TEST(FormatRobustness, DecodeDocument) {
  Mutator m(4004);
  const std::vector<std::string> seeds = DocumentSeeds();
  for (int i = 0; i < kIterations; ++i) {
    const std::string& seed = seeds[m.Below(seeds.size())];
    std::string body;
    // A document is padded, encrypted, compressed and Base64-encoded. Each case does its damage at
    // a different depth, because damage outside is mostly caught there and would leave the inner
    // stages untested.
    switch (i % 5) {
      case 0:  // random text
        body = m.RandomBytes(256);
        break;
      case 1:  // random bytes as Base64: mostly not gzip
        body = crypto::Base64Encode(m.RandomBytes(256));
        break;
      case 2:  // a damaged body
        body = m.Mutate(Envelope(PadToBlocks(seed)));
        break;
      case 3:  // an intact envelope around a damaged ciphertext
        // Mutating after encryption can also change the ciphertext's length, so it need not be a
        // whole number of blocks.
        body = crypto::Base64Encode(
            testing::Gzip(m.Mutate(testing::Encrypt(PadToBlocks(seed), TestCipher()))));
        break;
      default:  // an intact envelope around damaged JSON
        // Padding comes after the mutation here, so the altered JSON is still enveloped like an
        // intact document.
        body = Envelope(PadToBlocks(m.Mutate(seed)));
        break;
    }
    auto text = DecodeDocument(body, TestCipher());
    if (!text) {
      EXPECT_FALSE(text.error().empty());
      continue;
    }
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(text->find('\0'), std::string::npos);
    // Decoded text goes to both parsers whatever the seed was, as damaged JSON may well decode
    // without error.
    CheckDocument(*text);
    CheckHead(*text);
  }
}

TEST(FormatRobustness, HugeInputs) {
  // 8,388,608 bytes that stop being JSON at the second character. "{" is also outside the Base64
  // alphabet, and as a directory name the string far exceeds the 255-character limit, so the last
  // two calls must refuse it.
  const std::string huge(8 << 20, '{');
  CheckDocument(huge);
  CheckHead(huge);
  EXPECT_FALSE(DecodeDocument(huge, TestCipher()));
  EXPECT_FALSE(MapRepositoryPath(".\\" + huge + "\\", "x"));

  std::string manyRecords = "[";
  // Builds 200,001 numbers where records belong; the final "1]" follows the last comma so that the
  // array itself is well formed.
  for (int i = 0; i < 200000; ++i) manyRecords += "1,";
  manyRecords += "1]";
  CheckDocument(R"({"parent_commit_hash":"","commit_hash":"a","version":"1","commit_file_data":)" +
                manyRecords + "}");

  std::string longString = R"({"head":")" + std::string(4 << 20, 'a') + R"(","version":"1"})";
  auto head = ParseCommitHead(longString);
  ASSERT_TRUE(head) << head.error();
  // All 4,194,304 characters must survive: the head parser neither shortens the value nor demands
  // the length of a hash.
  EXPECT_EQ(head->head.size(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace update
