// The safe form of a path taken from a repository document.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "update/format/repository.h"

namespace update {
namespace {

// Counted in UTF-8 bytes. UTF-16 never needs more units than UTF-8 needs bytes, so a passing name
// also fits the 255 units NTFS allows; 86 three-byte characters make 258 bytes and fail.
constexpr std::size_t kMaxComponentBytes = 255;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Device names Windows resolves in every directory, with or without an extension ("NUL.txt",
// "nul .txt"): CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits 1-3),
// CONIN$ and CONOUT$.
bool IsReservedName(std::string_view name) {
  // Without a dot, find returns npos and the whole name is the stem. ".config" has an empty stem,
  // which matches no device.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);

  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  for (const std::string_view port : {"COM", "LPT"}) {
    // Plain "COM" is too short to be a port. "com1.log" is reserved through its stem "com1";
    // "COM10" is not, since "10" is neither one digit nor a superscript.
    if (stem.size() < 4 || !EqualsIgnoringAsciiCase(stem.substr(0, 3), port)) continue;
    const std::string_view digit = stem.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    // "¹", "²", "³" in UTF-8.
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
  }
  return false;
}

// Empty when `name` may be a directory or file name; otherwise why not.
std::string CheckComponent(std::string_view name) {
  // Must come first, because name.back() below needs a non-empty name. Separators are not looked
  // for here: MapRepositoryPath rules them out before it calls.
  if (name.empty()) return "empty component";
  if (name == "." || name == "..") return "\"" + std::string(name) + "\" component";
  if (name.size() > kMaxComponentBytes) return "component longer than 255 bytes";
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "control character";
    if (c == ':') return "\":\" (drive or alternate data stream)";
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return std::string("character \"") + c + "\"";
    }
  }
  // Windows drops trailing spaces and dots, so "a.txt." would name the same file as "a.txt".
  if (name.back() == ' ' || name.back() == '.') return "name ends with a space or a dot";
  if (IsReservedName(name)) return "reserved device name \"" + std::string(name) + "\"";
  return {};
}

// A path built from char8_t text is read as UTF-8; plain char text would go through the ANSI code
// page on Windows.
std::u8string AsU8(std::string_view text) { return std::u8string(text.begin(), text.end()); }

}  // namespace

std::string LocalFileKey(const std::filesystem::path& localPath) {
  std::string key = localPath.generic_string();
  return platform::kFileNamesIgnoreCase ? base::AsciiLowercase(key) : key;
}

base::Result<std::filesystem::path> MapRepositoryPath(std::string_view repositoryPath) {
  // Splits at the last backslash only: ".\a\b.txt" gives ".\a\" and "b.txt". A '/' after it stays
  // in the file name and is refused there.
  const std::size_t split = repositoryPath.rfind('\\');
  if (split == std::string_view::npos) return base::Fail("path has no directory part");
  return MapRepositoryPath(repositoryPath.substr(0, split + 1), repositoryPath.substr(split + 1));
}

base::Result<std::filesystem::path> MapRepositoryPath(std::string_view clientPath,
                                                      std::string_view clientFileName) {
  if (!base::IsUtf8(clientPath) || !base::IsUtf8(clientFileName)) {
    return base::Fail("path is not UTF-8");
  }

  // ".\" then zero or more "name\"; every other start (absolute, "C:", "\\server", "\\?\",
  // "..\") fails here or at its components.
  if (clientPath.size() < 2 || clientPath[0] != '.' || !IsSeparator(clientPath[1]) ||
      !IsSeparator(clientPath.back())) {
    return base::Fail("client_path must start with \".\\\" and end with \"\\\"");
  }

  std::vector<std::string_view> components;
  std::string_view rest = clientPath.substr(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (!IsSeparator(rest[end])) ++end;  // rest ends with a separator
    components.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  for (const std::string_view component : components) {
    if (auto problem = CheckComponent(component); !problem.empty()) {
      return base::Fail("client_path: " + problem);
    }
  }

  for (const char c : clientFileName) {
    if (IsSeparator(c)) return base::Fail("client_file_name contains a separator");
  }
  if (auto problem = CheckComponent(clientFileName); !problem.empty()) {
    return base::Fail("client_file_name: " + problem);
  }

  std::filesystem::path path;
  for (const std::string_view component : components) path /= AsU8(component);
  path /= AsU8(clientFileName);

  // Holds by construction; checked once more because the path leaves this module.
  if (path.has_root_path() || path.is_absolute()) return base::Fail("path is not relative");
  for (const auto& part : path) {
    if (part == "." || part == ".." || part.empty()) return base::Fail("path leaves its directory");
  }
  return path;
}

}  // namespace update
