// The INI store on a file of any content: reads never fail, and a value written reads back. The
// first bytes of the file name the section and key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "config/ini_file.h"
#include "fuzz_checks.h"

namespace {

std::filesystem::path WorkFile() {
  static const std::filesystem::path path = [] {
    std::error_code ignored;
    auto dir = std::filesystem::temp_directory_path(ignored) /
               ("launcher-ini-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir, ignored);
    return dir / "update.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(WorkFile(), std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  const config::IniFile ini(WorkFile());
  const std::string_view section = input.substr(0, std::min<std::size_t>(input.size(), 6));
  const std::string_view key = input.substr(section.size(), 6);
  (void)ini.ReadString(section, key, "default");

  if (ini.WriteString(section, key, "written value")) {
    fuzzing::Require(ini.ReadString(section, key, "") == "written value");
  }
  if (ini.WriteString("Update", "CurrentCommit", "abc123")) {
    fuzzing::Require(ini.ReadString("Update", "CurrentCommit", "") == "abc123");
  }
  return 0;
}
