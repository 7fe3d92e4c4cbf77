#pragma once

// The launcher's own command-line options. Everything else on the command line is left for
// the window toolkit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace shell {

// How the console reports: human lines, or one JSON object per line for programs.
enum class ProgressFormat { Text, Json };

struct LauncherOptions {
  bool help = false;  // --help or -h: the usage, nothing else
  bool headless = false;
  ProgressFormat progress = ProgressFormat::Text;
  bool assumeYes = false;
  bool noPlay = false;
  bool repair = false;
  bool relaunched = false;  // "elevated": started by a launcher that restarted itself
  std::optional<std::filesystem::path> settingsFile;
  // Bytes per second for this run, over the stored setting; 0: none.
  std::optional<std::uint64_t> maxRate;
  std::vector<std::string> toolkitArguments;  // arguments that are not ours, in order
};

// `environmentSettings` is the value of LAUNCHER_SETTINGS (nullptr when unset); --settings wins.
base::Result<LauncherOptions> ParseLauncherOptions(const std::vector<std::string>& arguments,
                                                   const char* environmentSettings);

std::string UsageText();

}  // namespace shell
