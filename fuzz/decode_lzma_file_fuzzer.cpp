// The input is a .lzma blob; it is written to a file of its own and decoded into another.
// Catches crashes and endless loops (run with -timeout) of the decoding loop around liblzma.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_files.h"
#include "update/local_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto source = fuzzing::WorkFile("blob.7z");
  const auto target = fuzzing::WorkFile("file.bin");
  fuzzing::WriteWorkFile(source, std::string_view(reinterpret_cast<const char*>(data), size));
  const bool ok = update::DecodeLzmaFile(source, target);
  // A blob shorter than its header never decodes.
  if (ok && size < 13) __builtin_trap();
  return 0;
}
