/*
 * Gives names paths in one temporary directory per process, and writes and reads whole files as
 * raw bytes.
 */
#pragma once

// Files of the targets that work on files, in a directory of the fuzzing process's own.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzzing {

inline std::filesystem::path WorkFile(const char* name) {
  // Runs only on the first call, so a name keeps its path from one input to the next.
  static const std::filesystem::path dir = [] {
    std::error_code ignored;
    auto path = std::filesystem::temp_directory_path(ignored) /
                ("launcher-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path, ignored);
    return path;
  }();
  return dir / name;
}

inline void WriteWorkFile(const std::filesystem::path& path, std::string_view bytes) {
  // Truncating drops the tail a longer earlier input would leave.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadWorkFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace fuzzing
