#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct CommandLine {
  bool help = false;
  std::filesystem::path input;
  std::filesystem::path output;
  std::filesystem::path settings;
  std::string version;
  std::optional<std::filesystem::path> rules;
  std::optional<unsigned> jobs;  // default: every core
  std::uint32_t preset = 6;
  unsigned patchDepth = 3;
  bool force = false;
  bool withoutLauncher = false;
};

// "--name value" or "--name=value"; every option but --rules, --jobs, --preset, --patch-depth,
// --force and --without-launcher is required unless --help is given.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace publish
