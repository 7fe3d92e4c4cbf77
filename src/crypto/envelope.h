#pragma once

// The route service's envelope: JSON text zero-padded to whole blocks, Blowfish-ECB
// encrypted with the route cipher, written as Base64.

#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/blowfish.h"

namespace crypto {

std::string EncryptEnvelope(const CBlowFish& routeCipher, std::string_view text);

// The decrypted bytes, padding included (a trailing partial block stays zero); the caller reads
// them as text up to the first zero byte.
base::Result<std::string> DecryptEnvelope(const CBlowFish& routeCipher, std::string_view base64);

}  // namespace crypto
