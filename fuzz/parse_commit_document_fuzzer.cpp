/*
 * Feeds the raw input straight to the commit document checks, with no envelope around it.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::CheckCommitDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
