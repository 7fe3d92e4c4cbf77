#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace crypto {

// Standard alphabet with "=" padding; a line feed follows every 76th data character.
std::string Base64Encode(std::string_view bytes);

// Skips white space; fails with one of the four "Invalid Base64 input: ..." messages.
base::Result<std::string> Base64Decode(std::string_view text);

}  // namespace crypto
