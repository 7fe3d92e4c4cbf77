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

// Whether the file system takes names that differ only in letter case for the same file.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

enum class ReadStatus { kOk, kAbsent, kFailed, kTooLarge };

struct FileContents {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
};

// The whole content of a regular file of at most `maxBytes`. Never throws: a directory, a
// device or a read error is kFailed, a missing file kAbsent.
FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes);

enum class CreateStatus { kCreated, kExists, kFailed };

// Creates `path` as a new file that only the current user can read and write, and writes
// `bytes` to it. Anything already at `path`, a symbolic link included, is left alone and never
// opened: kExists. A file that could not be written completely is removed again: kFailed.
// For files in directories other users can write to, such as the temporary directory.
CreateStatus CreateNewFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
