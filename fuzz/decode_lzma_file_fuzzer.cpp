// The input is a .lzma blob; it is written to a file of its own and decoded into another.
// Catches crashes and endless loops (run with -timeout) of the decoding loop around liblzma.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "update/local_files.h"

namespace {

std::filesystem::path WorkFile(const char* name) {
  static const std::filesystem::path dir = [] {
    std::error_code ignored;
    auto path = std::filesystem::temp_directory_path(ignored) /
                ("launcher-lzma-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path, ignored);
    return path;
  }();
  return dir / name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto source = WorkFile("blob.7z");
  const auto target = WorkFile("file.bin");
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const bool ok = update::DecodeLzmaFile(source, target);
  // A blob shorter than its header never decodes.
  if (ok && size < 13) __builtin_trap();
  return 0;
}
