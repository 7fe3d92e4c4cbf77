// The input is "client_path" and "client_file_name" separated by the first "|" (or only a
// client path when there is none).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t bar = input.find('|');
  const std::string_view clientPath = input.substr(0, bar);
  const std::string_view fileName =
      bar == std::string_view::npos ? std::string_view() : input.substr(bar + 1);
  auto path = update::MapRepositoryPath(clientPath, fileName);
  if (path) fuzzing::CheckAcceptedPath(*path);
  return 0;
}
