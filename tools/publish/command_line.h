#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

enum class Command {
  Publish,  // publish [OPTIONS]: a new commit of the game directory, a restore or a collection
  Keygen,   // publish keygen DIR: the secrets of a new deployment
};

struct CommandLine {
  Command command = Command::Publish;
  bool help = false;

  std::filesystem::path input;
  std::filesystem::path output;
  std::filesystem::path settings;
  std::string version;
  std::optional<std::filesystem::path> rules;
  std::optional<std::filesystem::path> signingKey;
  std::optional<unsigned> jobs;  // default: every core this process may use
  std::uint32_t preset = 6;
  unsigned patchDepth = 3;
  std::optional<unsigned> patchLevel;  // default: update::kDefaultPatchLevel
  bool force = false;
  bool withoutLauncher = false;
  bool dryRun = false;
  std::string restore;  // --restore COMMIT: a new commit with that commit's files
  bool collect = false;
  std::optional<unsigned> keep;  // with --collect

  std::filesystem::path keyDirectory;  // keygen
};

// A command word first ("keygen"), or none for publishing; then its operand and options,
// "--name value" or "--name=value". The commands and their options are one table in
// command_line.cpp, which the usage text is written from. --output and --settings are always
// required; --input and --version too unless --restore or --collect says where the files come
// from (a restore may take a --version, a collection takes neither, nor --rules or
// --signing-key). Nothing is required with --help.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace publish
