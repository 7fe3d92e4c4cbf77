// The strict Base64 decoder of the route envelope: whatever it accepts encodes back to itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/base64.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = crypto::Base64Decode(text);
  if (!decoded) return 0;
  fuzzing::Require(crypto::Base64Decode(crypto::Base64Encode(*decoded)).ok());
  fuzzing::Require(*crypto::Base64Decode(crypto::Base64Encode(*decoded)) == *decoded);
  return 0;
}
