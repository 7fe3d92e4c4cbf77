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
  bool dryRun = false;
  std::string restore;  // --restore COMMIT: a new commit with that commit's files
  bool collect = false;
  std::optional<unsigned> keep;  // with --collect
};

// "--name value" or "--name=value". --output and --settings are always required; --input and
// --version too unless --restore or --collect says where the files come from (a restore may
// take a --version, a collection takes neither, nor --rules). Nothing is required with --help.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace publish
