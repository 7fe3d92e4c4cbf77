/*
 * Checks a Blowfish block cipher against fixed key, plaintext and ciphertext triples, against
 * OpenSSL on pseudo-random data, and against its own rules for long keys, chain blocks, partial
 * blocks and shared buffers. The fixed vectors pass as hex text through FromHex into byte vectors.
 * The Encrypt and Decrypt helpers turn the cipher's pointer-and-length calls into calls that
 * return a new buffer, and OpenSslEcb does the same for the reference side. The random tests use
 * generators with fixed seeds, so the order of the draws decides the data and a failure can be
 * repeated.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The low-level Blowfish calls are deprecated in OpenSSL 3 but remain the simplest independent
// implementation to compare against.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

namespace crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Accepts digits and upper-case A to F. Other characters are not rejected: a lower-case 'a' would
// become 97 - 65 + 10 = 42, which does not fit in four bits.
Bytes FromHex(std::string_view hex) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>(c - 'A' + 10);
  };
  Bytes bytes;
  // Testing i + 1 rather than i drops an odd last digit and also handles empty text without the
  // size wrapping below zero.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // The shift binds tighter than the OR, so "7D" becomes 0x70 | 0x0D = 0x7D.
    bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

Bytes Encrypt(const CBlowFish& cipher, const Bytes& in) {
  // The buffer starts as zeros, so bytes the cipher does not write come back as 0. The in-place
  // test has to allow for this when the input has a partial last block.
  Bytes out(in.size());
  cipher.Encrypt(in.data(), out.data(), in.size());
  return out;
}

Bytes Decrypt(const CBlowFish& cipher, const Bytes& in) {
  Bytes out(in.size());
  cipher.Decrypt(in.data(), out.data(), in.size());
  return out;
}

// Takes the generator by reference and advances it, so successive calls give different bytes.
// Adding or moving a call changes the data of the later ones.
Bytes RandomBytes(std::mt19937& rng, std::size_t length) {
  // The distribution runs over int because the standard does not allow the character-sized types
  // here; the result is narrowed when it is stored.
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
  return bytes;
}

// OpenSSL reads up to 72 key bytes, so it is only ever given the part of the key that counts.
Bytes OpenSslEcb(const Bytes& key, const Bytes& in, int direction) {
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
  Bytes out(in.size());
  // BF_ecb_encrypt handles one block per call, so the loop walks the whole blocks. With 20 bytes
  // it runs at offsets 0 and 8 and stops at 16, since 24 > 20; the last four output bytes stay
  // zero.
  for (std::size_t offset = 0; offset + BF_BLOCK <= in.size(); offset += BF_BLOCK) {
    BF_ecb_encrypt(in.data() + offset, out.data() + offset, &schedule, direction);
  }
  return out;
}

// The three members are upper-case hex text, as FromHex needs. Plain pointers to literals let the
// table be constexpr.
struct KnownAnswer {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Eric Young's ECB set: eight-byte keys, one block each.
constexpr KnownAnswer kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// Decryption starts from the table's ciphertext, not from the output of Encrypt, so two errors
// that cancel each other in a round trip still show up.
TEST(BlowfishTest, MatchesPublishedEcbVectors) {
  for (const KnownAnswer& v : kEcbVectors) {
    SCOPED_TRACE(std::string("key ") + v.key + " plain " + v.plain);
    const Bytes key = FromHex(v.key);
    const CBlowFish cipher(key.data(), key.size());
    EXPECT_EQ(Encrypt(cipher, FromHex(v.plain)), FromHex(v.cipher));
    EXPECT_EQ(Decrypt(cipher, FromHex(v.cipher)), FromHex(v.plain));
  }
}

// The same block under every prefix of one 24-byte key: exercises the cyclic key read for
// lengths that do and do not divide the 72 bytes of the P-array.
TEST(BlowfishTest, MatchesPublishedVariableKeyLengthVectors) {
  const Bytes fullKey = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const Bytes plain = FromHex("FEDCBA9876543210");
  // Entry length - 1 belongs to the first length bytes of the key: the first entry to the single
  // byte F0, the last to the full 24 bytes. The table must not grow past the key, because its size
  // bounds how many key bytes are read.
  constexpr const char* kCipherByLength[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  for (std::size_t length = 1; length <= std::size(kCipherByLength); ++length) {
    SCOPED_TRACE("key length " + std::to_string(length));
    const CBlowFish cipher(fullKey.data(), length);
    const Bytes expected = FromHex(kCipherByLength[length - 1]);
    EXPECT_EQ(Encrypt(cipher, plain), expected);
    EXPECT_EQ(Decrypt(cipher, expected), plain);
  }
}

// The classic text-key vectors, through the string constructor.
TEST(BlowfishTest, TextKeys) {
  const CBlowFish alphabet("abcdefghijklmnopqrstuvwxyz");
  // The block is spelled out character by character so that no terminating zero is added to its
  // eight bytes.
  EXPECT_EQ(Encrypt(alphabet, Bytes{'B', 'L', 'O', 'W', 'F', 'I', 'S', 'H'}),
            FromHex("324ED0FEF413A203"));

  const CBlowFish galt("Who is John Galt?");
  EXPECT_EQ(Encrypt(galt, FromHex("FEDCBA9876543210")), FromHex("CC91732B8022F684"));
}

TEST(BlowfishTest, AgreesWithOpenSslOnRandomKeysAndData) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> blocks(1, 40);
  // Lengths up to 56 give both sides the same key. From 57 on, OpenSSL gets only the first 56
  // bytes, so agreement shows that the class ignores the rest.
  for (std::size_t keyLength = 1; keyLength <= 72; ++keyLength) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const Bytes key = RandomBytes(rng, keyLength);
    const Bytes effectiveKey(key.begin(),
                             key.begin() + std::min(keyLength, CBlowFish::kMaxKeyLength));
    const CBlowFish cipher(key.data(), key.size());
    // The length is a whole number of blocks, from 8 to 320 bytes, so no partial block enters the
    // comparison.
    const Bytes data = RandomBytes(rng, blocks(rng) * CBlowFish::kBlockSize);

    const Bytes cipherText = Encrypt(cipher, data);
    EXPECT_EQ(cipherText, OpenSslEcb(effectiveKey, data, BF_ENCRYPT));
    // Decrypts the random data itself rather than the ciphertext, which compares decryption with
    // OpenSSL independently of encryption.
    EXPECT_EQ(Decrypt(cipher, data), OpenSslEcb(effectiveKey, data, BF_DECRYPT));
    EXPECT_EQ(Decrypt(cipher, cipherText), data);
  }
}

TEST(BlowfishTest, KeyIsCutToItsFirstFiftySixBytes) {
  std::mt19937 rng(7);
  const Bytes data = RandomBytes(rng, 64);
  const Bytes key = RandomBytes(rng, 80);
  const CBlowFish first56(key.data(), CBlowFish::kMaxKeyLength);
  // 57 is the shortest key with a byte to drop, and 80 goes past even the 72 bytes that OpenSSL
  // would read.
  for (std::size_t length : {std::size_t{57}, std::size_t{64}, std::size_t{72}, std::size_t{80}}) {
    SCOPED_TRACE("key length " + std::to_string(length));
    const CBlowFish cipher(key.data(), length);
    EXPECT_EQ(Encrypt(cipher, data), Encrypt(first56, data));
  }
  // ...while the 56th byte itself still counts.
  Bytes changed = key;
  // Index 55 is the last byte that counts. Flipping one bit of it must change the result even
  // though the key passed below is 72 bytes long and is cut.
  changed[CBlowFish::kMaxKeyLength - 1] ^= 0x01;
  EXPECT_NE(Encrypt(CBlowFish(changed.data(), 72), data), Encrypt(first56, data));
}

TEST(BlowfishTest, EcbIgnoresTheChainBlock) {
  const std::string key = "route key";
  const CBlowFish plain(key);
  const CBlowFish chained(key, CBlowFish::ChainBlock{0x01234567, 0x89ABCDEF});
  // Two blocks are needed here: with one, a ciphertext block fed into the next would go unnoticed.
  const Bytes data = FromHex("00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(Encrypt(chained, data), Encrypt(plain, data));
}

TEST(BlowfishTest, TrailingPartialBlockIsLeftUntouched) {
  const CBlowFish cipher("tail key");
  std::mt19937 rng(3);
  // These lengths cover no data, a partial block alone, one exact block, and two blocks with seven
  // bytes left over.
  for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{23}}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes in = RandomBytes(rng, length);
    // Integer division rounds down to whole blocks: 23 / 8 * 8 = 16, and 5 gives 0.
    const std::size_t whole = length / CBlowFish::kBlockSize * CBlowFish::kBlockSize;
    const Bytes head(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(whole));

    Bytes encrypted(length, 0xA5);
    cipher.Encrypt(in.data(), encrypted.data(), length);
    // The fill differs from the one used for encryption. If Decrypt copied the tail from its
    // input, the bytes would read 0xA5 instead of 0x5A.
    Bytes decrypted(length, 0x5A);
    cipher.Decrypt(encrypted.data(), decrypted.data(), length);

    for (std::size_t i = whole; i < length; ++i) {
      EXPECT_EQ(encrypted[i], 0xA5) << "byte " << i;
      EXPECT_EQ(decrypted[i], 0x5A) << "byte " << i;
    }
    EXPECT_EQ(Bytes(encrypted.begin(), encrypted.begin() + static_cast<std::ptrdiff_t>(whole)),
              Encrypt(cipher, head));
    EXPECT_EQ(Bytes(decrypted.begin(), decrypted.begin() + static_cast<std::ptrdiff_t>(whole)),
              head);
  }
}

TEST(BlowfishTest, InPlaceMatchesSeparateBuffers) {
  const CBlowFish cipher("in place");
  std::mt19937 rng(11);
  // Sixteen whole blocks and a tail of three bytes, 131 in all.
  const Bytes data = RandomBytes(rng, 8 * 16 + 3);

  Bytes buffer = data;
  cipher.Encrypt(buffer.data(), buffer.data(), buffer.size());
  Bytes expected = Encrypt(cipher, data);
  // The separate output holds zeros in its last three bytes, while the in-place buffer still holds
  // the plaintext there. Copying the tail makes the two comparable.
  std::copy(data.end() - 3, data.end(), expected.end() - 3);  // the tail is not written
  EXPECT_EQ(buffer, expected);

  // The tail was never changed, so decrypting the whole blocks in place must restore the complete
  // input.
  cipher.Decrypt(buffer.data(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer, data);
}

}  // namespace
}  // namespace crypto

#pragma GCC diagnostic pop
