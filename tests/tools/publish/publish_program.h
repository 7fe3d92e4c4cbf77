#pragma once

// The publish program run as an operator runs it, with no terminal and no input.

#include <filesystem>
#include <string>
#include <vector>

namespace publish_testing {

struct ProgramOutcome {
  int exitCode = -1;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// The program's output goes through files in `scratch`.
ProgramOutcome RunPublishProgram(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& scratch);

// {"documentKey": the key's hex digits}: the settings file the program takes the key from.
std::string SettingsWithKey(const std::string& documentKey);

}  // namespace publish_testing
