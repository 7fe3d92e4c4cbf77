#include "config/ini_file.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/files.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// The launcher's INI files hold a handful of lines; anything this large is damage, and reading
// it whole would only risk running out of memory.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kWindowsLineEnd = "\r\n";

// The profile functions also count ^Z (the old DOS end-of-file mark) as blank.
bool IsProfileSpace(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\x1a':
      return true;
    default:
      return false;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsProfileSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The Win32 functions take C strings: whatever follows a NUL is never seen.
std::string_view CutAtNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// A value enclosed in a matching pair of quotes is returned without them.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

enum class LineKind { kBlank, kComment, kSection, kEntry };

// One line of the file as offsets into its text, so that a write can splice new bytes in and
// leave everything else exactly as it was.
struct Line {
  LineKind kind = LineKind::kBlank;
  std::size_t end = 0;    // end of the line's text, before its terminator
  std::size_t next = 0;   // start of the following line (== end when unterminated)
  std::string_view name;  // section or key name, trimmed
  bool hasValue = false;  // an entry with '='
  // Entries: the value's bytes, trimmed. For an entry without '=', both sit right after the
  // name, where "=value" goes when the key is written.
  std::size_t valueBegin = 0;
  std::size_t valueEnd = 0;
};

Line ParseLine(std::string_view text, std::size_t begin, std::size_t end, std::size_t next) {
  Line line;
  line.end = end;
  line.next = next;

  std::size_t first = begin;
  std::size_t last = end;
  while (first < last && IsProfileSpace(text[first])) ++first;
  while (last > first && IsProfileSpace(text[last - 1])) --last;
  const std::string_view content = text.substr(first, last - first);
  if (content.empty()) return line;

  if (content.front() == ';') {
    line.kind = LineKind::kComment;
    return line;
  }

  // Like Windows, the name runs to the last ']' and whatever follows it is ignored; a '['
  // without any ']' is no header at all.
  if (content.front() == '[') {
    const std::size_t close = content.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = Trim(content.substr(1, close - 1));
      return line;
    }
  }

  line.kind = LineKind::kEntry;
  const std::size_t equals = content.find('=');
  if (equals == std::string_view::npos) {
    line.name = content;
    line.valueBegin = line.valueEnd = last;
    return line;
  }
  line.name = Trim(content.substr(0, equals));
  line.hasValue = true;
  std::size_t valueBegin = first + equals + 1;
  while (valueBegin < last && IsProfileSpace(text[valueBegin])) ++valueBegin;
  line.valueBegin = valueBegin;
  line.valueEnd = last;
  return line;
}

// Lines end at CR LF, LF or a lone CR: Windows reads all three.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    std::size_t next = end;
    if (next < text.size()) {
      next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
    }
    lines.push_back(ParseLine(text, begin, end, next));
    begin = next;
  }
  return lines;
}

// New lines follow the file's own convention; a file without one gets Windows line ends.
std::string_view LineEndOf(std::string_view text) {
  const std::size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return kWindowsLineEnd;
  if (text[at] == '\n') return "\n";
  return (at + 1 < text.size() && text[at + 1] == '\n') ? kWindowsLineEnd : "\r";
}

struct Lookup {
  std::optional<std::size_t> section;  // header of the first section with the name
  std::optional<std::size_t> key;      // first entry with the key name in that section
  std::size_t lastEntry = 0;           // last entry of that section, or its header
};

// Only the first section of a name counts, as with the profile functions: keys in a later
// duplicate are neither read nor written.
Lookup Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Lookup found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::kSection) {
      if (found.section) break;
      if (base::EqualsIgnoringCase(line.name, section)) found.section = found.lastEntry = i;
    } else if (found.section && line.kind == LineKind::kEntry) {
      found.lastEntry = i;
      if (!found.key && base::EqualsIgnoringCase(line.name, key)) found.key = i;
    }
  }
  return found;
}

enum class LoadResult { kLoaded, kAbsent, kFailed };

LoadResult LoadFile(const fs::path& path, std::string& text) {
  auto contents = platform::ReadFileContents(path, kMaxFileBytes);
  switch (contents.status) {
    case platform::ReadStatus::kOk:
      text = std::move(contents.bytes);
      return LoadResult::kLoaded;
    case platform::ReadStatus::kAbsent:
      return LoadResult::kAbsent;
    default:
      return LoadResult::kFailed;
  }
}

// Symbolic links are resolved so that every name of one file shares one lock, and so that the
// replacement lands on the file itself instead of swapping out the link.
fs::path ResolvedPath(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : resolved;
}

// Serializes the read-modify-replace of each file within the process. The registry is never
// destroyed: the launcher ends with workers still running, which must not find it gone.
std::mutex& WriteMutexFor(const fs::path& resolvedPath) {
  static auto* registryMutex = new std::mutex;
  static auto* registry = new std::map<fs::path, std::mutex>;
  const std::lock_guard lock(*registryMutex);
  return (*registry)[resolvedPath];
}

// Names the file could not give back are refused: a line break would split the line, '=' would
// end the key early, and a key starting with '[' or ';' would read as a header or a comment.
bool IsWritableSection(std::string_view section) {
  return !section.empty() && section.find_first_of("\r\n") == std::string_view::npos;
}

bool IsWritableKey(std::string_view key) {
  return !key.empty() && key.find_first_of("\r\n=") == std::string_view::npos &&
         key.front() != '[' && key.front() != ';';
}

std::string WithoutLineBreaks(std::string_view value) {
  std::string cleaned;
  cleaned.reserve(value.size());
  for (const char c : value) {
    if (c != '\r' && c != '\n') cleaned.push_back(c);
  }
  return cleaned;
}

// The new text of the file, or nothing when the file already holds the value.
std::optional<std::string> WithValue(std::string_view text, std::string_view section,
                                     std::string_view key, std::string_view value) {
  const std::vector<Line> lines = SplitLines(text);
  const Lookup found = Find(lines, section, key);
  const std::string_view lineEnd = LineEndOf(text);
  std::string updated;

  if (found.key) {
    // Everything around the value stays: the key's spelling, the blanks around '=', the line end.
    const Line& line = lines[*found.key];
    const std::string_view current = text.substr(line.valueBegin, line.valueEnd - line.valueBegin);
    if (line.hasValue && current == value) return std::nullopt;
    updated.append(text.substr(0, line.valueBegin));
    if (!line.hasValue) updated.push_back('=');
    updated.append(value);
    updated.append(text.substr(line.valueEnd));
    return updated;
  }

  if (found.section) {
    // A new key goes right after the section's last entry, ahead of any blank lines or comments
    // that lead into the next section.
    const Line& after = lines[found.lastEntry];
    updated.append(text.substr(0, after.next));
    if (after.next == after.end) updated.append(lineEnd);
    updated.append(key).append("=").append(value).append(lineEnd);
    updated.append(text.substr(after.next));
    return updated;
  }

  updated.append(text);
  const bool bomOnly = text == kUtf8Bom;
  if (!text.empty() && !bomOnly && text.back() != '\n' && text.back() != '\r') {
    updated.append(lineEnd);
  }
  updated.append("[").append(section).append("]").append(lineEnd);
  updated.append(key).append("=").append(value).append(lineEnd);
  return updated;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue, std::size_t bufferSize) const {
  if (bufferSize == 0) return {};
  const std::size_t limit = bufferSize - 1;
  try {
    section = Trim(CutAtNul(section));
    key = Trim(CutAtNul(key));
    std::string text;
    if (!section.empty() && !key.empty() && LoadFile(path_, text) == LoadResult::kLoaded) {
      const std::vector<Line> lines = SplitLines(text);
      const Lookup found = Find(lines, section, key);
      if (found.key && lines[*found.key].hasValue) {
        const Line& line = lines[*found.key];
        const std::string_view stored =
            std::string_view(text).substr(line.valueBegin, line.valueEnd - line.valueBegin);
        return std::string(Unquote(CutAtNul(stored)).substr(0, limit));
      }
    }
    // The default loses its trailing spaces, as with GetPrivateProfileStringA.
    std::string_view fallback = CutAtNul(defaultValue);
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    return std::string(fallback.substr(0, limit));
  } catch (...) {
    return {};
  }
}

bool IniFile::WriteString(std::string_view section, std::string_view key,
                          std::string_view value) const {
  try {
    section = Trim(CutAtNul(section));
    key = Trim(CutAtNul(key));
    if (!IsWritableSection(section) || !IsWritableKey(key)) return false;
    const std::string cleanValue = WithoutLineBreaks(CutAtNul(value));

    const fs::path target = ResolvedPath(path_);
    const std::lock_guard lock(WriteMutexFor(target));
    std::string text;
    // A file that exists but cannot be read is left alone rather than replaced by one key.
    if (LoadFile(target, text) == LoadResult::kFailed) return false;
    const std::optional<std::string> updated = WithValue(text, section, key, cleanValue);
    return !updated || platform::ReplaceFileAtomically(target, *updated);
  } catch (...) {
    return false;
  }
}

}  // namespace config
