#pragma once

// A reader and writer of the Windows private-profile (INI) format that behaves like
// GetPrivateProfileStringA / WritePrivateProfileStringA on the same files, on every platform.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace config {

class IniFile {
 public:
  // The size of the buffer the profile functions read into: at most 254 characters are seen.
  static constexpr std::size_t kReadBufferSize = 255;

  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // The value of `key` in `section` (both compared without regard to case), trimmed and
  // unquoted as the profile functions do, cut to bufferSize - 1 characters; `defaultValue`
  // (cut the same way) when the file, section or key is absent or unreadable.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue,
                         std::size_t bufferSize = kReadBufferSize) const;

  // Writes `key`=`value` in `section`, creating the file, section and key as needed and keeping
  // every other line as it was. The file is replaced atomically; concurrent writers of the same
  // file in this process never lose each other's keys. CR and LF are stripped from `value` so a
  // value can never inject lines. Returns false when the file could not be read or written, or
  // when a name could not be read back (empty, a line break, or a key with '=' or starting with
  // '[' or ';').
  bool WriteString(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  std::filesystem::path path_;
};

}  // namespace config
