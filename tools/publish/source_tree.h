#pragma once

// The game directory as the repository will describe it: every regular file with its
// repository path and the Windows directory and name a record gives it.

#include <cstdint>
#include <filesystem>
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

// Refuses symbolic links, special files and any path the launcher would refuse or map to
// another file, listing every offending path; the files come back sorted by repository path.
base::Result<std::vector<SourceFile>> ScanSourceTree(const std::filesystem::path& root);

// Repository path -> the record's directory and name.
std::string ClientPath(const std::string& repositoryPath);
std::string ClientFileName(const std::string& repositoryPath);

}  // namespace publish
