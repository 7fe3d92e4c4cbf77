#pragma once

// Per-file record settings from a small JSON rules file: a list of objects, each with a
// "pattern" on the repository path ("bin/x64/*.dll") and any of "win_comparer", "win_version",
// "win_x86", "win_x64", "file_type" and "exclude". Every rule that matches a file sets the fields
// it names, in file order, so a later rule overrides an earlier one: "saves/**" left out and then
// "saves/defaults.cfg" taken back in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace publish {

// What a file gets when no rule says otherwise: every Windows from 5.1 on (comparer "R >= V"
// with code 0), both architectures, a plain file.
struct FileAttributes {
  std::uint8_t winComparer = 3;
  std::uint16_t winVersion = 0;
  bool winX86 = true;
  bool winX64 = true;
  std::uint8_t fileType = 1;
  bool exclude = false;  // left out of the repository, as if the file were not there
};

struct PublishRule {
  std::string pattern;
  std::optional<std::uint8_t> winComparer;
  std::optional<std::uint16_t> winVersion;
  std::optional<bool> winX86;
  std::optional<bool> winX64;
  std::optional<std::uint8_t> fileType;
  std::optional<bool> exclude;
};

base::Result<std::vector<PublishRule>> ParseRules(std::string_view json);

// "/"-separated paths. "*" and "?" stay within one path component, "**" crosses components and
// "**/" may also match no directory at all. Letters match regardless of case, as the files'
// names do on Windows.
bool GlobMatch(std::string_view pattern, std::string_view path);

// `matched` comes back with one flag per rule, set for each rule that matched.
FileAttributes AttributesFor(const std::vector<PublishRule>& rules, std::string_view path,
                             std::vector<bool>& matched);

}  // namespace publish
