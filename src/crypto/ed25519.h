#pragma once

// Ed25519 signatures (RFC 8032, the pure form) through OpenSSL. The studio signs the
// repository's documents with a private key that never leaves it; the launcher checks them
// against the public keys its deployment lists. Keys and signatures are raw bytes here.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace crypto {

inline constexpr std::size_t kEd25519PublicKeyLength = 32;
inline constexpr std::size_t kEd25519PrivateKeyLength = 32;  // the seed RFC 8032 starts from
inline constexpr std::size_t kEd25519SignatureLength = 64;

// True only when `signature` is the signature of `message` by `publicKey`; keys and signatures
// of the wrong length, and keys that are no curve point, are false.
bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

base::Result<std::string> SignEd25519(std::string_view privateKey, std::string_view message);

struct Ed25519KeyPair {
  std::string privateKey;
  std::string publicKey;
};
// From the system's random source.
base::Result<Ed25519KeyPair> GenerateEd25519KeyPair();
base::Result<std::string> Ed25519PublicKeyOf(std::string_view privateKey);

// The private key as unencrypted PKCS#8 PEM ("BEGIN PRIVATE KEY"), the form `openssl genpkey
// -algorithm ed25519` writes, and back. An encrypted key or a key of another kind is refused.
base::Result<std::string> Ed25519PrivateKeyPem(std::string_view privateKey);
base::Result<std::string> Ed25519PrivateKeyFromPem(std::string_view pem);

}  // namespace crypto
