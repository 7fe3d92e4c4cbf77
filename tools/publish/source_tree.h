#pragma once

// The game directory as the repository will describe it: every regular file with its
// repository path and the Windows directory and name a record gives it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct SourceFile {
  std::string repositoryPath;  // "data/maps/a b.bin": for rules, messages and ordering
  std::string clientPath;      // ".\\data\\maps\\"
  std::string clientFileName;  // "a b.bin"
  std::filesystem::path path;  // where to read it
  std::uint64_t size = 0;      // when scanned; only for progress
};

// Whether a repository path is left out of the repository; left-out files are never looked at,
// so a build leftover may be anything (a link, a name Windows refuses).
using LeaveOut = std::function<bool(const std::string& repositoryPath)>;

// Refuses symbolic links, special files and any path the launcher would refuse or map to
// another file, listing every offending path; the files come back sorted by repository path.
// The repository paths of files that `leaveOut` left out go to `leftOut`, sorted.
base::Result<std::vector<SourceFile>> ScanSourceTree(const std::filesystem::path& root,
                                                     const LeaveOut& leaveOut = {},
                                                     std::vector<std::string>* leftOut = nullptr);

// Repository path -> the record's directory and name.
std::string ClientPath(const std::string& repositoryPath);
std::string ClientFileName(const std::string& repositoryPath);

}  // namespace publish
