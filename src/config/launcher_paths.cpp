/*
 * Derives both INI paths from workDir without touching the disk.
 */
#include "config/launcher_paths.h"

namespace config {

LauncherPaths MakeLauncherPaths(const std::filesystem::path& workDir) {
  return {workDir, workDir / "config.ini", workDir / "update.ini"};
}

}  // namespace config
