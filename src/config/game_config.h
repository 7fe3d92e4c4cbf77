#pragma once

// The game client's options file, config.json: a compact JSON object of 26 string values,
// zero-padded to whole blocks and Blowfish-encrypted with the key shared with the game client.
// The launcher edits a few values and carries the rest through.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/blowfish.h"

namespace config {

class GameConfig {
 public:
  // `key` is the 56-byte configuration file key.
  GameConfig(std::filesystem::path file, std::string_view key);

  // The stored value, or "" for a key that is not one of the 26. Loads the file on first use,
  // and again whenever it changed since (the game client writes it too).
  std::string GetConfigValue(std::string_view key);

  // Replaces the value and rewrites the whole file, also when nothing changed; a file the game
  // client changed since it was read is read again first, so only this key is overwritten. A
  // key that is not one of the 26 is ignored (true). False when the value could not be saved:
  // the file exists but cannot be read now (it is then left alone, since writing would lose the
  // client's values) or cannot be written. The value is kept in memory either way.
  bool SetConfigValue(std::string_view key, std::string_view value);

  const std::filesystem::path& file() const { return file_; }

 private:
  // What identifies one version of the file: its size and modification time.
  struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  void LoadGameConfig();
  bool SaveGameConfig();
  void EnsureCurrent();
  std::optional<FileStamp> CurrentStamp() const;

  std::filesystem::path file_;
  crypto::CBlowFish cipher_;
  std::map<std::string, std::string, std::less<>> values_;
  bool loaded_ = false;
  // The file exists but could not be read at the last try; it is never written over then.
  bool unreadable_ = false;
  // The version of the file the values were read from or last written as.
  std::optional<FileStamp> knownStamp_;
};

// The plain JSON text of the default values (643 bytes).
std::string DefaultGameConfigJson();

}  // namespace config
