#include "crypto/envelope.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"

namespace crypto {
namespace {

// 56 arbitrary bytes, a zero and high bytes included, like a deployment's key.
std::string TestKey() {
  std::string key;
  for (int i = 0; i < 56; ++i) key.push_back(static_cast<char>((i * 73) & 0xFF));
  return key;
}

const CBlowFish& TestCipher() {
  static const CBlowFish cipher(TestKey());
  return cipher;
}

std::uint8_t* Data(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// What the envelope's cipher text must be: the padded text encrypted block by block.
std::string EncryptBlocks(std::string padded) {
  TestCipher().Encrypt(Data(padded), Data(padded), padded.size());
  return padded;
}

std::string DecodedCipherText(std::string_view envelope) {
  const base::Result<std::string> decoded = Base64Decode(envelope);
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  return decoded.ok() ? *decoded : std::string();
}

TEST(EnvelopeTest, PadsTextWithZerosToWholeBlocks) {
  const std::string json = "{\"ping\":[1,2,3],\"pong\":true}";
  struct Case {
    std::size_t textLength;
    std::size_t paddedLength;
  };
  const Case cases[] = {{0, 0}, {2, 8}, {15, 16}, {16, 16}, {17, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE("text length " + std::to_string(c.textLength));
    const std::string text = json.substr(0, c.textLength);
    ASSERT_EQ(text.size(), c.textLength);
    const std::string padded = text + std::string(c.paddedLength - c.textLength, '\0');

    const std::string cipherText = DecodedCipherText(EncryptEnvelope(TestCipher(), text));
    EXPECT_EQ(cipherText.size(), c.paddedLength);
    EXPECT_EQ(cipherText, EncryptBlocks(padded));
  }
}

TEST(EnvelopeTest, RoundTripReturnsTextWithItsPadding) {
  // Long enough for the Base64 text to wrap, so the decoder must skip the line feeds.
  std::string text = "{\"routes\":[";
  for (int i = 0; i < 12; ++i) text += "{\"host\":\"node" + std::to_string(i) + ".example\"},";
  text += "{}]}";
  ASSERT_NE(text.size() % CBlowFish::kBlockSize, 0u);

  const std::string envelope = EncryptEnvelope(TestCipher(), text);
  ASSERT_NE(envelope.find('\n'), std::string::npos);

  const base::Result<std::string> decrypted = DecryptEnvelope(TestCipher(), envelope);
  ASSERT_TRUE(decrypted.ok()) << decrypted.error();
  const std::size_t padding = CBlowFish::kBlockSize - text.size() % CBlowFish::kBlockSize;
  EXPECT_EQ(*decrypted, text + std::string(padding, '\0'));
}

// Cipher text that does not fill its last block: the whole blocks decrypt, and the 1 to 7 bytes
// after them come back as zeros rather than as the cipher bytes that were sent.
TEST(EnvelopeTest, PartialLastBlockDecryptsToZeros) {
  const std::string text = "{\"a\":\"0123456789abcdef\"}";
  ASSERT_EQ(text.size() % CBlowFish::kBlockSize, 0u);
  const std::string cipherText = EncryptBlocks(text);
  for (std::size_t extra = 1; extra < CBlowFish::kBlockSize; ++extra) {
    SCOPED_TRACE("extra bytes " + std::to_string(extra));
    const std::string received = cipherText + std::string(extra, '\x7E');
    const base::Result<std::string> decrypted =
        DecryptEnvelope(TestCipher(), Base64Encode(received));
    ASSERT_TRUE(decrypted.ok()) << decrypted.error();
    EXPECT_EQ(*decrypted, text + std::string(extra, '\0'));
  }
}

TEST(EnvelopeTest, DecryptPassesBase64FailuresOn) {
  const base::Result<std::string> truncated = DecryptEnvelope(TestCipher(), "Zm9vYmFy\nZg=");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error(), "Invalid Base64 input: unexpected end of input");

  const base::Result<std::string> foreign = DecryptEnvelope(TestCipher(), "Zm9v\xE9mFy");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "Invalid Base64 input: character outside permitted range");
}

}  // namespace
}  // namespace crypto
