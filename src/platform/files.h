#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces `path` with `bytes` so that a reader or a crash sees either the old file or the new
// one, never a torn mix: the bytes go to a temporary file in the same directory, reach the
// disk, and are renamed over `path`. Returns false (leaving `path` untouched) on failure.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform
