#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace crypto {
namespace {

using namespace std::string_literals;

constexpr const char* kOutOfRange = "Invalid Base64 input: character outside permitted range";
constexpr const char* kUnexpectedEnd = "Invalid Base64 input: unexpected end of input";
constexpr const char* kUnexpectedPadding = "Invalid Base64 input: padding encountered unexpectedly";
constexpr const char* kPaddingNotAtEnd =
    "Invalid Base64 input: padding only permitted at end of input";

std::string RandomBytes(std::mt19937& rng, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  for (char& b : bytes) b = static_cast<char>(byte(rng));
  return bytes;
}

struct EncodeCase {
  std::string bytes;
  std::string text;
};

TEST(Base64EncodeTest, EncodesGroupsAndPadding) {
  const EncodeCase cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // High bytes must not sign-extend into neighbouring symbols.
      {"\xFF\xFF\xFF", "////"},
      {"\xFB\xEF\xBE", "++++"},
      {"\x00\x00\x00"s, "AAAA"},
      {"\x00"s, "AA=="},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE("expected " + c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
  }
}

// A line feed follows every 76th data character, even the very last one; padding neither counts
// nor gets a line feed of its own.
TEST(Base64EncodeTest, BreaksLinesAfterEverySeventySixDataCharacters) {
  struct Case {
    std::size_t length;
    std::string expected;
  };
  const std::string line(76, 'A');
  const Case cases[] = {
      {55, std::string(74, 'A') + "=="},          // 74 data characters, no break
      {56, std::string(75, 'A') + "="},           // the 76th character is padding
      {57, line + "\n"},                          // ends exactly on a line
      {58, line + "\n" + "AA=="},                 // padding after the break
      {59, line + "\n" + "AAA="},                 //
      {114, line + "\n" + line + "\n"},           // two full lines
      {115, line + "\n" + line + "\n" + "AA=="},  //
      {111, line + "\n" + std::string(72, 'A')},  // no trailing break mid-line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    EXPECT_EQ(Base64Encode(std::string(c.length, '\0')), c.expected);
  }
}

struct DecodeCase {
  std::string text;
  std::string bytes;
};

TEST(Base64DecodeTest, DecodesValidText) {
  const DecodeCase cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"////", "\xFF\xFF\xFF"},
      {"++++", "\xFB\xEF\xBE"},
      // White space is skipped anywhere, all six kinds of it.
      {" \t\n\v\f\r", ""},
      {"Zm 9\tv", "foo"},
      {"Z\nm\r\n9v\vYm\fFy", "foobar"},
      {"Zg==\n", "f"},
      {"\n  Zg  =\t=  ", "f"},
      // A "=" in third place ends the group; the fourth symbol is not looked at.
      {"Zg=A", "f"},
      {"Zm9vZg=v", "foof"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const base::Result<std::string> decoded = Base64Decode(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

struct FailureCase {
  std::string text;
  const char* message;
};

TEST(Base64DecodeTest, RejectsMalformedTextWithItsMessage) {
  const FailureCase cases[] = {
      // Incomplete groups.
      {"Z", kUnexpectedEnd},
      {"Zg", kUnexpectedEnd},
      {"Zg=", kUnexpectedEnd},
      {"Zm9vY", kUnexpectedEnd},
      {"Zm9v\nZm9\n", kUnexpectedEnd},
      // Padding too early in a group.
      {"Z===", kUnexpectedPadding},
      {"====", kUnexpectedPadding},
      {"=AAA", kUnexpectedPadding},
      {"Zm9v=g==", kUnexpectedPadding},
      // Anything after a padded group.
      {"Zg==Zg==", kPaddingNotAtEnd},
      {"Zg==Zm9v", kPaddingNotAtEnd},
      {"Zm8=Zm9v", kPaddingNotAtEnd},
      {"Zg=AZm9v", kPaddingNotAtEnd},
      // Bytes outside the alphabet: below 32 (other than white space), above 122, and the
      // printable characters in between that are not Base64.
      {"\xE9Zm9v", kOutOfRange},
      {"Zm\xE9v", kOutOfRange},
      {"Zm9v\xE9", kOutOfRange},
      {"Zm9\x80", kOutOfRange},
      {"Zm9\xFF", kOutOfRange},
      {"Zm9v\x00"s, kOutOfRange},
      {"Zm9\x1F", kOutOfRange},
      {"Zm9\x7F", kOutOfRange},
      {"Zm9{", kOutOfRange},
      {"Zm9-", kOutOfRange},
      {"Zm9_", kOutOfRange},
      {"Zm9.", kOutOfRange},
      {"Zm9@", kOutOfRange},
      // A bad byte is reported as such even where the text would also end too early.
      {"Zg\xE9", kOutOfRange},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const base::Result<std::string> decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.message);
  }
}

// The encoder's line feeds are white space to the decoder, so every length round-trips,
// including those whose text ends right after a line feed.
TEST(Base64RoundTripTest, DecodeReversesEncodeForAllLengths) {
  std::mt19937 rng(42);
  for (std::size_t length = 0; length <= 300; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string bytes = RandomBytes(rng, length);
    const base::Result<std::string> decoded = Base64Decode(Base64Encode(bytes));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
}

}  // namespace
}  // namespace crypto
