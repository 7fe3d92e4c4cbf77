/*
 * Checks how a repository document is unwrapped: Base64 text to a gzip member, to Blowfish
 * ciphertext, to plaintext that is cut at its first NUL. The tests build an envelope with the
 * document builder, damage or vary one layer, and look at what DecodeDocument returns. Several
 * pass the decoded text on to ParseCommitHead, because some bad input is only refused there. The
 * lenient Base64 decoder and the HTML check are also tested on their own.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "update/format/document_builder.h"
#include "update/format/repository.h"

namespace update {
namespace {

using testing::Envelope;
using testing::Gzip;
using testing::PadToBlocks;
using testing::TestCipher;

using namespace std::string_literals;

// Tests that add their own ending append exactly five bytes to these 27, which makes four whole
// cipher blocks. A different length here breaks them.
constexpr std::string_view kHead = R"({"head":"ab","version":"1"})";

// Uses the test key and the default size limit; tests of another key or limit call DecodeDocument
// directly.
base::Result<std::string> Decode(std::string_view body) {
  return DecodeDocument(body, TestCipher());
}

// The envelope without its Base64 layer, for tests that damage the gzip member.
std::string GzipOfCiphertext(std::string_view plaintext) {
  // The plaintext must already fill whole 8-byte blocks, since nothing is padded here.
  return Gzip(testing::Encrypt(plaintext, TestCipher()));
}

TEST(DecodeDocument, RoundTrip) {
  // The expected value is the text before padding, so the decoder has to drop whatever zeros
  // PadToBlocks added.
  const std::string text = testing::CommitDocumentJson({testing::ValidRecord().Json()});
  auto decoded = Decode(Envelope(PadToBlocks(text)));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, text);
}

TEST(DecodeDocument, ExactMultipleOfEightNeedsNoPadding) {
  // 35 characters and five spaces make 40 bytes, so the plaintext holds no NUL and the text has to
  // end where the last block ends.
  const std::string text = R"({"head":"abcd","version":"1.0.0.1"})"s + "     ";
  ASSERT_EQ(text.size() % 8, 0u);
  auto decoded = Decode(Envelope(text));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, text);
}

// Block padding: 27 characters and five NUL bytes make a 32-byte plaintext; the NULs are not
// part of the text.
TEST(DecodeDocument, TextEndsAtTheFirstNul) {
  ASSERT_EQ(kHead.size(), 27u);
  const std::string plaintext = std::string(kHead) + std::string(5, '\0');
  ASSERT_EQ(plaintext.size(), 32u);
  auto decoded = Decode(Envelope(plaintext));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kHead);
  auto head = ParseCommitHead(*decoded);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->head, "ab");
  EXPECT_EQ(head->version, "1");
}

TEST(DecodeDocument, TextAfterTheFirstNulIsIgnored) {
  // The bytes after the NUL are not zeros here, so a decoder that only strips trailing zeros would
  // fail.
  const std::string plaintext = std::string(kHead) + "\0xyzw"s;
  auto decoded = Decode(Envelope(plaintext));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kHead);
}

// Trailing garbage after the value is refused rather than ignored: a wrong key decrypts to
// noise, and noise must not pass as a head.
TEST(DecodeDocument, NonWhitespaceAfterTheValueMakesTheHeadInvalid) {
  const std::string plaintext = std::string(kHead) + "x" + std::string(4, '\0');
  // Decoding succeeds, because the "x" comes before the first NUL and is part of the text.
  // Refusing it is the parser's job.
  auto decoded = Decode(Envelope(plaintext));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(ParseCommitHead(*decoded));
}

TEST(DecodeDocument, WhitespacePaddingIsAllowed) {
  const std::string plaintext = std::string(kHead) + " \t\r\n ";
  auto decoded = Decode(Envelope(plaintext));
  ASSERT_TRUE(decoded) << decoded.error();
  auto head = ParseCommitHead(*decoded);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->head, "ab");
}

// Blowfish works on 8-byte blocks, so a decompressed body of 12 bytes is invalid whatever the key.
TEST(DecodeDocument, DecompressedLengthNotAMultipleOfEightIsInvalid) {
  const std::string body = crypto::Base64Encode(Gzip("0123456789ab"));
  EXPECT_FALSE(Decode(body));
  EXPECT_FALSE(DecodeDocument(body, crypto::CBlowFish("another key")));
  // These lengths lie beside block boundaries: 7 and 9 around 8, 15 before 16, 33 after 32.
  for (const std::size_t length : {1u, 7u, 9u, 15u, 33u}) {
    EXPECT_FALSE(Decode(crypto::Base64Encode(Gzip(std::string(length, 'a'))))) << length;
  }
}

TEST(DecodeDocument, EmptyPlaintextIsInvalid) {
  EXPECT_FALSE(Decode(crypto::Base64Encode(Gzip(""))));
  // Sixteen NULs are two valid blocks, but the text before the first NUL is empty, and that is
  // refused as well.
  EXPECT_FALSE(Decode(Envelope(std::string(16, '\0'))));
}

TEST(DecodeDocument, EmptyOrAlphabetFreeBodyIsInvalid) {
  EXPECT_FALSE(Decode(""));
  EXPECT_FALSE(Decode("===="));
  EXPECT_FALSE(Decode("\r\n\t !*%"));
}

TEST(DecodeDocument, Base64SkipsCharactersOutsideTheAlphabet) {
  const std::string text = PadToBlocks(kHead);
  const std::string clean = crypto::Base64Encode(GzipOfCiphertext(text));
  std::string noisy;
  // The fixed seed gives the same noise on each run. Four of the six cases insert something, so
  // about two thirds of the symbols are followed by characters the decoder has to skip.
  std::mt19937 rng(7);
  for (const char c : clean) {
    noisy += c;
    switch (rng() % 6) {
      case 0:
        noisy += "\r\n";
        break;
      case 1:
        noisy += "=";
        break;
      case 2:
        noisy += " *\t";
        break;
      case 3:
        // Two bytes above 0x7F, which become negative indexes where char is signed unless the
        // decoder converts them first.
        noisy += "\xC3\xA9";
        break;
      default:
        break;
    }
  }
  auto decoded = Decode(noisy);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, kHead);
}

TEST(DecodeDocument, GzipDamageIsInvalid) {
  const std::string good = GzipOfCiphertext(PadToBlocks(kHead));
  // The undamaged member has to decode, or the failures below would prove nothing about the
  // damage.
  ASSERT_TRUE(Decode(crypto::Base64Encode(good)));

  struct Case {
    const char* name;
    std::string member;
  };
  // Changes the lowest bit of one byte in a copy. A gzip member ends with a 4-byte CRC and a
  // 4-byte length, so size - 8 hits the CRC and size - 1 the top byte of the length. Index 12 lies
  // just past the 10-byte header.
  auto flip = [&](std::size_t index) {
    std::string damaged = good;
    damaged[index] = static_cast<char>(damaged[index] ^ 0x01);
    return damaged;
  };
  std::string zlibWrapped(compressBound(40), '\0');
  // compress() reads the buffer's capacity from this variable and writes the length it used back
  // to it.
  uLongf zlibLength = static_cast<uLongf>(zlibWrapped.size());
  const std::string cipher = testing::Encrypt(PadToBlocks(kHead), TestCipher());
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zlibWrapped.data()), &zlibLength,
                     reinterpret_cast<const Bytef*>(cipher.data()), cipher.size()),
            Z_OK);
  zlibWrapped.resize(zlibLength);

  // Concatenated members are legal gzip, yet "second member" must fail: a body is exactly one
  // member with nothing behind it.
  const Case cases[] = {
      {"crc", flip(good.size() - 8)},
      {"length", flip(good.size() - 1)},
      {"length of 4 GiB", good.substr(0, good.size() - 4) + "\xff\xff\xff\xff"s},
      {"magic", flip(0)},
      {"method", flip(2)},
      {"deflate data", flip(12)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"trailer missing", good.substr(0, good.size() - 8)},
      {"half", good.substr(0, good.size() / 2)},
      {"header only", good.substr(0, 10)},
      {"byte after the member", good + "x"},
      {"zero after the member", good + "\0"s},
      {"second member", good + good},
      {"zlib instead of gzip", zlibWrapped},
      {"no compression", cipher},
  };
  for (const Case& c : cases) {
    auto decoded = Decode(crypto::Base64Encode(c.member));
    EXPECT_FALSE(decoded) << c.name;
    if (!decoded) {
      EXPECT_FALSE(decoded.error().empty()) << c.name;
    }
  }
}

TEST(DecodeDocument, DecompressedSizeIsBounded) {
  const std::string text = PadToBlocks(kHead);  // 32 bytes
  const std::string body = Envelope(text);
  // The limit is inclusive: 32 bytes pass at 32 and fail at 31.
  EXPECT_TRUE(DecodeDocument(body, TestCipher(), 32));
  auto tooLarge = DecodeDocument(body, TestCipher(), 31);
  ASSERT_FALSE(tooLarge);
  EXPECT_NE(tooLarge.error().find("larger"), std::string::npos) << tooLarge.error();

  const std::string bomb = crypto::Base64Encode(testing::GzipZeros(8 << 20));
  EXPECT_FALSE(DecodeDocument(bomb, TestCipher(), 1 << 20));
}

// A member that inflates past 256 MiB fails instead of exhausting memory.
TEST(DecodeDocument, GzipBombFailsAtTheDefaultLimit) {
  // Eight bytes past the limit keeps the length a multiple of 8, so only the size can be the
  // reason for the failure. The next check shows that the body itself stays small.
  const std::string bomb = crypto::Base64Encode(testing::GzipZeros(kMaxDocumentBytes + 8));
  EXPECT_LT(bomb.size(), std::size_t{2} << 20);
  auto decoded = DecodeDocument(bomb, TestCipher());
  ASSERT_FALSE(decoded);
  EXPECT_NE(decoded.error().find("larger"), std::string::npos) << decoded.error();
}

TEST(DecodeDocument, WrongKeyNeverYieldsTheDocument) {
  const std::string body = Envelope(PadToBlocks(kHead));
  const crypto::CBlowFish other("a different key");
  auto decoded = DecodeDocument(body, other);
  // The gzip layer lies outside the encryption, so a wrong key passes its checks and decoding may
  // well succeed. What comes out must then differ from the document and must not parse as a head.
  if (decoded) {
    EXPECT_NE(*decoded, kHead);
    EXPECT_FALSE(ParseCommitHead(*decoded));
  }
}

TEST(DecodeBase64Lenient, Table) {
  struct Case {
    std::string_view text;
    std::string bytes;
  };
  // Each symbol adds six bits and each full eight bits give a byte; bits left at the end are
  // dropped. "QQ" is 010000 010000, which gives 01000001, "A", and four spare bits.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"Q", ""},  // six bits are not a byte
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QU\r\nJD", "ABC"},
      {"Q=U=J=D", "ABC"},
      // "=" inside the text is skipped like any other character, not an end of a group: the
      // symbols around it form one bit stream ("QQQUJD").
      {"QQ==QUJD", "A\x04\x14$"},
      {" Q U J D ", "ABC"},
      {"-_QUJD.", "ABC"},  // URL-safe characters are outside the standard alphabet
      {"AAAA", "\0\0\0"s},
      {"////", "\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBase64Lenient(c.text), c.bytes) << c.text;
  }
}

TEST(DecodeBase64Lenient, InvertsTheEncoder) {
  std::mt19937 rng(11);
  // The lengths cover all three remainders modulo 3, and so each form of Base64 ending.
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
    EXPECT_EQ(DecodeBase64Lenient(crypto::Base64Encode(bytes)), bytes) << length;
  }
}

TEST(LooksLikeHtml, Table) {
  EXPECT_TRUE(LooksLikeHtml("<html><body>502 Bad Gateway</body></html>"));
  EXPECT_TRUE(LooksLikeHtml("<!DOCTYPE html>\n<html lang=\"en\">"));
  EXPECT_TRUE(LooksLikeHtml("<HTML>"));
  // The tag counts anywhere in the body and in either letter case. A bare "html" does not, since
  // Base64 text can contain those letters but never "<".
  EXPECT_TRUE(LooksLikeHtml("H4sIAAAA<html"));
  EXPECT_FALSE(LooksLikeHtml(""));
  EXPECT_FALSE(LooksLikeHtml("<htm"));
  EXPECT_FALSE(LooksLikeHtml("H4sIAAAAAAAAA+html/ab=="));
  EXPECT_FALSE(LooksLikeHtml(Envelope(PadToBlocks(kHead))));
}

}  // namespace
}  // namespace update
