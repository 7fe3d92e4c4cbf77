#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace crypto {
namespace {

std::string Bytes(std::string_view hex) { return base::HexDecode(hex).value(); }

// RFC 8032, section 7.1, tests 1 and 2.
struct Vector {
  const char* privateKey;
  const char* publicKey;
  const char* message;
  const char* signature;
};
constexpr Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Ed25519Test, MatchesThePublishedVectors) {
  for (const Vector& vector : kVectors) {
    SCOPED_TRACE(vector.publicKey);
    const std::string privateKey = Bytes(vector.privateKey);
    const std::string message = Bytes(vector.message);
    EXPECT_EQ(base::HexEncode(Ed25519PublicKeyOf(privateKey).value()), vector.publicKey);
    EXPECT_EQ(base::HexEncode(SignEd25519(privateKey, message).value()), vector.signature);
    EXPECT_TRUE(VerifyEd25519(Bytes(vector.publicKey), message, Bytes(vector.signature)));
  }
}

TEST(Ed25519Test, RefusesEveryChangeOfMessageSignatureOrKey) {
  const auto pair = GenerateEd25519KeyPair().value();
  const auto other = GenerateEd25519KeyPair().value();
  ASSERT_EQ(pair.privateKey.size(), kEd25519PrivateKeyLength);
  ASSERT_EQ(pair.publicKey.size(), kEd25519PublicKeyLength);
  EXPECT_NE(pair.privateKey, other.privateKey);
  const std::string message = "a document of the repository";
  const std::string signature = SignEd25519(pair.privateKey, message).value();
  ASSERT_TRUE(VerifyEd25519(pair.publicKey, message, signature));

  std::string flipped = signature;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  std::string changed = message;
  changed.back() = 'x';
  EXPECT_FALSE(VerifyEd25519(pair.publicKey, changed, signature));
  EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, flipped));
  EXPECT_FALSE(VerifyEd25519(other.publicKey, message, signature));
  EXPECT_FALSE(VerifyEd25519(pair.publicKey, message + " ", signature));
  EXPECT_FALSE(VerifyEd25519(pair.publicKey, message, signature.substr(1)));
  EXPECT_FALSE(VerifyEd25519(pair.publicKey.substr(1), message, signature));
  EXPECT_FALSE(VerifyEd25519("", message, signature));
  EXPECT_FALSE(SignEd25519("short", message).ok());
}

TEST(Ed25519Test, PrivateKeyTravelsAsPkcs8Pem) {
  const auto pair = GenerateEd25519KeyPair().value();
  const std::string pem = Ed25519PrivateKeyPem(pair.privateKey).value();
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pem;
  EXPECT_EQ(Ed25519PrivateKeyFromPem(pem).value(), pair.privateKey);

  // RFC 8410's example key.
  const std::string rfc8410 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
      "-----END PRIVATE KEY-----\n";
  EXPECT_EQ(base::HexEncode(Ed25519PrivateKeyFromPem(rfc8410).value()),
            "d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");

  const std::string encrypted =
      "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIGbMFcGCSqGSIb3DQEFDTBK\n"
      "-----END ENCRYPTED PRIVATE KEY-----\n";
  for (const std::string& bad :
       {std::string(), std::string("not a key"), encrypted, pem.substr(0, pem.size() / 2)}) {
    EXPECT_FALSE(Ed25519PrivateKeyFromPem(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace crypto
