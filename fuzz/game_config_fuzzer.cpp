// The game's config.json: the input is the plain text, encrypted here with the fuzzing key the
// way the game writes it. Loading never fails, and a value set is read back after a reload.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "config/game_config.h"
#include "crypto/blowfish.h"
#include "fuzz_checks.h"

namespace {

constexpr char kKey[] = "Quillmere-fuzzing-config-key-56-bytes-long-0123456789abc";

std::filesystem::path WorkFile() {
  static const std::filesystem::path path = [] {
    std::error_code ignored;
    auto dir = std::filesystem::temp_directory_path(ignored) /
               ("launcher-config-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir, ignored);
    return dir / "config.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize((text.size() + 7) / 8 * 8, '\0');
  static const crypto::CBlowFish cipher{std::string_view(kKey)};
  auto* bytes = reinterpret_cast<std::uint8_t*>(text.data());
  cipher.Encrypt(bytes, bytes, text.size());
  {
    std::ofstream out(WorkFile(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  config::GameConfig game(WorkFile(), kKey);
  (void)game.GetConfigValue("display_language");
  game.SetConfigValue("display_language", "pt");
  config::GameConfig again(WorkFile(), kKey);
  fuzzing::Require(again.GetConfigValue("display_language") == "pt");
  return 0;
}
