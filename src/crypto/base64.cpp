/*
 * Converts bytes to Base64 text broken into lines, and such text back to bytes. Both directions
 * rest on kAlphabet, since the decode table is computed from it at compile time. The decoder skips
 * white space before it collects groups of four symbols, so the encoder's line feeds do no harm on
 * the way back.
 */
#include "crypto/base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace crypto {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineLength = 76;

constexpr char kPad = '=';
constexpr std::int8_t kNotInAlphabet = -1;

// The inverse of kAlphabet: 'A' maps to 0 and '/' to 63. The pad character also gets -1, so the
// decoder has to test for it separately.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

bool IsWhiteSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give 8 characters. The reservation is an upper bound, as
  // padding is counted as if it could fill a line.
  const std::size_t dataChars = (bytes.size() + 2) / 3 * 4;
  text.reserve(dataChars + dataChars / kLineLength);

  // Only data characters count towards a line, so padding is never followed by a line feed.
  std::size_t lineChars = 0;
  // The mask lets callers pass a group shifted but not trimmed. The line feed comes right after
  // the 76th character, so 57 bytes end in one.
  auto put = [&](std::uint32_t sextet) {
    text.push_back(kAlphabet[sextet & 0x3F]);
    if (++lineChars == kLineLength) {
      text.push_back('\n');
      lineChars = 0;
    }
  };

  std::size_t i = 0;
  // Three bytes become four 6-bit values, highest first: "Man" gives 19, 22, 5, 46, written
  // "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    put(group >> 18);
    put(group >> 12);
    put(group >> 6);
    put(group);
  }

  const std::size_t rest = bytes.size() - i;
  // The missing low bits are zero: "M" becomes "TQ==", and in the branch below "Ma" becomes
  // "TWE=".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    put(group >> 18);
    put(group >> 12);
    text.append(2, kPad);
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8);
    put(group >> 18);
    put(group >> 12);
    put(group >> 6);
    text.push_back(kPad);
  }
  return text;
}

base::Result<std::string> Base64Decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);

  std::array<unsigned char, 4> group{};
  std::size_t filled = 0;
  bool paddingSeen = false;

  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsWhiteSpace(c)) {
      continue;
    }
    if (c < 32 || c > 122 || (c != kPad && kDecodeTable[c] == kNotInAlphabet)) {
      return base::Fail("Invalid Base64 input: character outside permitted range");
    }
    group[filled++] = c;
    if (filled < group.size()) {
      continue;
    }
    filled = 0;

    // The first output byte needs both of these symbols, so neither can be padding.
    if (group[0] == kPad || group[1] == kPad) {
      return base::Fail("Invalid Base64 input: padding encountered unexpectedly");
    }
    // Reached by a full group after a padded one, as in "TQ==TWFu".
    if (paddingSeen) {
      return base::Fail("Invalid Base64 input: padding only permitted at end of input");
    }

    const auto s0 = static_cast<std::uint32_t>(kDecodeTable[group[0]]);
    const auto s1 = static_cast<std::uint32_t>(kDecodeTable[group[1]]);
    bytes.push_back(static_cast<char>((s0 << 2) | (s1 >> 4)));
    // A "=" in third place ends the data whatever the fourth symbol is.
    if (group[2] == kPad) {
      paddingSeen = true;
      continue;
    }
    const auto s2 = static_cast<std::uint32_t>(kDecodeTable[group[2]]);
    // The mask drops the high bits of s1 that already went into the previous byte.
    bytes.push_back(static_cast<char>(((s1 << 4) | (s2 >> 2)) & 0xFF));
    if (group[3] == kPad) {
      paddingSeen = true;
      continue;
    }
    const auto s3 = static_cast<std::uint32_t>(kDecodeTable[group[3]]);
    bytes.push_back(static_cast<char>(((s2 << 6) | s3) & 0xFF));
  }

  // One to three symbols are left over, as in "TWF"; empty or all-blank text passes and gives no
  // bytes.
  if (filled != 0) {
    return base::Fail("Invalid Base64 input: unexpected end of input");
  }
  return bytes;
}

}  // namespace crypto
