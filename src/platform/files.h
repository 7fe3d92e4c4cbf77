#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Replaces `path` with `bytes` so that a reader or a crash sees either the old file or the new
// one, never a torn mix: the bytes go to a temporary file in the same directory, reach the
// disk, and are renamed over `path`. Returns false (leaving `path` untouched) on failure.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

enum class ReadStatus { kOk, kAbsent, kFailed, kTooLarge };

struct FileContents {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
};

// The whole content of a regular file of at most `maxBytes`. Never throws: a directory, a
// device or a read error is kFailed, a missing file kAbsent.
FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace platform
