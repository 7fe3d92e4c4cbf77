#pragma once

// Typed access to the launcher's two INI files: config.ini (the player's settings, shared with
// the game client) and update.ini (the launcher's own state). Every key the launcher uses is
// named here and nowhere else. No cache: every read goes to the file; a read of an absent or
// unparsable value gives the default.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/ini_file.h"
#include "config/launcher_paths.h"

namespace config {

// The commit installed in the game directory: [Update] CurrentCommit and CurrentVersion of
// update.ini. The update engine opens update.ini by its path, so these take the file.
struct InstalledCommit {
  static constexpr std::size_t kCommitLength = 32;   // longer text is cut when read
  static constexpr std::size_t kVersionLength = 14;  // longer text is cut when read
  std::string commit;
  std::string version;
};
InstalledCommit ReadInstalledCommit(const IniFile& updateIni);
void WriteInstalledCommit(const IniFile& updateIni, const InstalledCommit& installed);

// [Update] HeadSequence: the sequence of the newest signed head this installation was brought
// to, below which a head is a replay of an older one. 0 when absent or not a decimal number.
std::uint64_t ReadHeadSequence(const IniFile& updateIni);
void WriteHeadSequence(const IniFile& updateIni, std::uint64_t sequence);

// The game's resolution in config.ini; -1 where nothing is stored.
struct StoredResolution {
  int width = -1;
  int height = -1;
};

class LauncherIni {
 public:
  explicit LauncherIni(const LauncherPaths& paths);

  // config.ini
  std::string ReadLoginId() const;  // [LOGIN] ID; empty when absent
  void WriteLoginId(std::string_view id) const;
  StoredResolution ReadResolution() const;  // [GRAPHICS] ResolutionWidth, ResolutionHeight
  void WriteResolution(int width, int height) const;
  bool ReadWindowMode() const;  // [OPTION] WindowMode is 1; true when absent
  void WriteWindowMode(bool windowed) const;
  bool ReadPreferredDirectConnection() const;        // [NETWORK] PreferredDirectConnection is not 0
  std::string ReadPreferredRouteIdentifier() const;  // [NETWORK] PreferredRouteIdentifier
  void WritePreferredRouteIdentifier(std::string_view identifier) const;
  // [LAUNCHER] MaxDownloadRate: the download speed limit in KB/s (1024 bytes); 0 for none, also
  // when absent, negative or unparsable.
  int ReadMaxDownloadRate() const;
  void WriteMaxDownloadRate(int kilobytesPerSecond) const;

  // update.ini
  bool ReadVendorFlag(std::string_view key) const;  // [Vendor] key is 1
  void SetVendorFlag(std::string_view key) const;
  bool ReadExitWhenMaintenance() const;  // [MAINTENANCE] ExitWhenMaintenance; true when absent

  // The files themselves, for what is not a key: deleting update.ini, or a test writing what
  // the game client would.
  const IniFile& configIni() const { return configIni_; }
  const IniFile& updateIni() const { return updateIni_; }

 private:
  IniFile configIni_;
  IniFile updateIni_;
};

// The whole text must be an optional sign and decimal digits that fit an int.
bool ParseProfileInt(std::string_view text, int& value);

}  // namespace config
