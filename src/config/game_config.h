#pragma once

// The game client's options file, config.json: a compact JSON object of 26 string values,
// zero-padded to whole blocks and Blowfish-encrypted with the key shared with the game client.
// The launcher edits a few values and carries the rest through.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "crypto/blowfish.h"

namespace config {

class GameConfig {
 public:
  // `key` is the 56-byte configuration file key.
  GameConfig(std::filesystem::path file, std::string_view key);

  // The stored value, or "" for a key that is not one of the 26. Loads the file on first use.
  std::string GetConfigValue(std::string_view key);

  // Replaces the value and rewrites the whole file, also when nothing changed. A key that is
  // not one of the 26 is ignored.
  void SetConfigValue(std::string_view key, std::string_view value);

  const std::filesystem::path& file() const { return file_; }

 private:
  void LoadGameConfig();
  void SaveGameConfig() const;
  void EnsureLoaded();

  std::filesystem::path file_;
  crypto::CBlowFish cipher_;
  std::map<std::string, std::string, std::less<>> values_;
  bool loaded_ = false;
};

// The plain JSON text of the default values (643 bytes).
std::string DefaultGameConfigJson();

}  // namespace config
