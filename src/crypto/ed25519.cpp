#include "crypto/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

namespace crypto {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// OpenSSL keeps its reasons in a queue per thread; the caller gets ours, and the queue is left
// empty for whoever calls OpenSSL next on this thread.
base::Error Failure(const std::string& what) {
  ERR_clear_error();
  return base::Fail(what);
}

Key PrivateKey(std::string_view raw) {
  if (raw.size() != kEd25519PrivateKeyLength) return nullptr;
  return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, Bytes(raw), raw.size()));
}

// One half of the key pair as raw bytes, through OpenSSL's getter of that half.
base::Result<std::string> RawKey(EVP_PKEY* key, std::size_t size,
                                 int (*get)(const EVP_PKEY*, unsigned char*, std::size_t*),
                                 const char* which) {
  std::string raw(size, '\0');
  std::size_t length = raw.size();
  if (get(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
      length != raw.size()) {
    return Failure(std::string("cannot read the Ed25519 ") + which + " key");
  }
  return raw;
}

base::Result<std::string> RawPrivateKey(EVP_PKEY* key) {
  return RawKey(key, kEd25519PrivateKeyLength, EVP_PKEY_get_raw_private_key, "private");
}

base::Result<std::string> RawPublicKey(EVP_PKEY* key) {
  return RawKey(key, kEd25519PublicKeyLength, EVP_PKEY_get_raw_public_key, "public");
}

// Never asks for a passphrase (OpenSSL's default would read the terminal).
int NoPassphrase(char*, int, int, void*) { return -1; }

}  // namespace

bool VerifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519PublicKeyLength || signature.size() != kEd25519SignatureLength) {
    return false;
  }
  const Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, Bytes(publicKey), publicKey.size()));
  const Context context(EVP_MD_CTX_new());
  const bool valid =
      key != nullptr && context != nullptr &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), Bytes(signature), signature.size(), Bytes(message),
                       message.size()) == 1;
  ERR_clear_error();
  return valid;
}

base::Result<std::string> SignEd25519(std::string_view privateKey, std::string_view message) {
  const Key key = PrivateKey(privateKey);
  if (key == nullptr) return Failure("not an Ed25519 private key");
  const Context context(EVP_MD_CTX_new());
  std::string signature(kEd25519SignatureLength, '\0');
  std::size_t length = signature.size();
  if (context == nullptr ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     Bytes(message), message.size()) != 1 ||
      length != signature.size()) {
    return Failure("Ed25519 signing failed");
  }
  return signature;
}

base::Result<Ed25519KeyPair> GenerateEd25519KeyPair() {
  const std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (context == nullptr || EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_keygen(context.get(), &made) != 1) {
    return Failure("cannot generate an Ed25519 key pair");
  }
  const Key key(made);
  auto privateKey = RawPrivateKey(key.get());
  if (!privateKey) return base::Fail(privateKey.error());
  auto publicKey = RawPublicKey(key.get());
  if (!publicKey) return base::Fail(publicKey.error());
  return Ed25519KeyPair{std::move(privateKey).value(), std::move(publicKey).value()};
}

base::Result<std::string> Ed25519PublicKeyOf(std::string_view privateKey) {
  const Key key = PrivateKey(privateKey);
  if (key == nullptr) return Failure("not an Ed25519 private key");
  return RawPublicKey(key.get());
}

base::Result<std::string> Ed25519PrivateKeyPem(std::string_view privateKey) {
  const Key key = PrivateKey(privateKey);
  const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (key == nullptr || out == nullptr ||
      PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Failure("cannot write the Ed25519 private key as PEM");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  if (length <= 0 || data == nullptr) return Failure("cannot write the Ed25519 private key as PEM");
  return std::string(data, static_cast<std::size_t>(length));
}

base::Result<std::string> Ed25519PrivateKeyFromPem(std::string_view pem) {
  if (pem.size() > INT_MAX) return base::Fail("not a PEM private key");
  const std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (in == nullptr) return Failure("cannot read the private key");
  const Key key(PEM_read_bio_PrivateKey(in.get(), nullptr, &NoPassphrase, nullptr));
  if (key == nullptr) {
    return Failure(
        "not an unencrypted PEM private key (\"-----BEGIN PRIVATE KEY-----\", as `openssl genpkey "
        "-algorithm ed25519` writes it)");
  }
  if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return Failure("the private key is not Ed25519");
  return RawPrivateKey(key.get());
}

}  // namespace crypto
