// The lenient Base64 decoder of the update documents: any text decodes to something, never more
// than three bytes for every four characters, and a clean encoding decodes to what it encodes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/base64.h"
#include "fuzz_checks.h"
#include "update/format/repository.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string decoded = update::DecodeBase64Lenient(bytes);
  fuzzing::Require(decoded.size() <= (size / 4 + 1) * 3);
  fuzzing::Require(update::DecodeBase64Lenient(crypto::Base64Encode(bytes)) == bytes);
  return 0;
}
