#pragma once

#include <filesystem>

namespace config {

// The working directory (the game's installation directory, the current directory at start-up)
// and the full paths of the launcher's two INI files in it.
struct LauncherPaths {
  std::filesystem::path workDir;
  std::filesystem::path configIniPath;
  std::filesystem::path updateIniPath;
};

LauncherPaths MakeLauncherPaths(const std::filesystem::path& workDir);

}  // namespace config
