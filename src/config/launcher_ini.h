#pragma once

// Typed access to the launcher's two INI files: config.ini (the player's settings, shared with
// the game client) and update.ini (the launcher's own state). No cache: every read goes to
// the file.

#include <string>
#include <string_view>

#include "config/ini_file.h"
#include "config/launcher_paths.h"

namespace config {

class LauncherIni {
 public:
  static constexpr std::size_t kCurrentCommitLength = 32;
  static constexpr std::size_t kCurrentVersionLength = 14;

  explicit LauncherIni(const LauncherPaths& paths);

  // config.ini
  int ReadConfigInt(std::string_view section, std::string_view key, int defaultValue) const;
  void WriteConfigInt(std::string_view section, std::string_view key, int value) const;
  void WriteConfigString(std::string_view section, std::string_view key,
                         std::string_view value) const;
  std::string ReadLoginId(std::string_view defaultValue) const;

  // update.ini
  int ReadUpdateInt(std::string_view section, std::string_view key, int defaultValue) const;
  void SetVendorFlag(std::string_view key) const;
  std::string ReadCurrentCommit() const;   // [Update] CurrentCommit, at most 32 characters
  std::string ReadCurrentVersion() const;  // [Update] CurrentVersion, at most 14 characters
  void WriteCurrentCommit(std::string_view commit) const;
  void WriteCurrentVersion(std::string_view version) const;

  const IniFile& configIni() const { return configIni_; }
  const IniFile& updateIni() const { return updateIni_; }

 private:
  IniFile configIni_;
  IniFile updateIni_;
};

// The whole text must be an optional sign and decimal digits that fit an int.
bool ParseProfileInt(std::string_view text, int& value);

}  // namespace config
