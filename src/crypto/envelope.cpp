#include "crypto/envelope.h"

#include <cstddef>
#include <cstdint>

#include "crypto/base64.h"

namespace crypto {
namespace {

std::uint8_t* Bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

}  // namespace

std::string EncryptEnvelope(const CBlowFish& routeCipher, std::string_view text) {
  // Zero padding lets the peer read the text up to its first zero byte; a text that already
  // fills whole blocks gets no extra block.
  std::string padded(text);
  const std::size_t tail = padded.size() % CBlowFish::kBlockSize;
  if (tail != 0) {
    padded.append(CBlowFish::kBlockSize - tail, '\0');
  }
  routeCipher.Encrypt(Bytes(padded), Bytes(padded), padded.size());
  return Base64Encode(padded);
}

base::Result<std::string> DecryptEnvelope(const CBlowFish& routeCipher, std::string_view base64) {
  base::Result<std::string> decoded = Base64Decode(base64);
  if (!decoded) {
    return base::Fail(decoded.error());
  }
  std::string& cipherText = decoded.value();
  // A partial last block cannot be decrypted; it is answered with zeros, not with cipher text.
  std::string plainText(cipherText.size(), '\0');
  routeCipher.Decrypt(Bytes(cipherText), Bytes(plainText), cipherText.size());
  return plainText;
}

}  // namespace crypto
