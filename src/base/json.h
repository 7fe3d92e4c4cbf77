#pragma once

// JSON that comes from outside the launcher (servers, the repository, files a player can edit).
// RapidJSON's default parser recurses once per level of nesting, so a few kilobytes of "[" end
// the process on a small thread stack; its DOM walks (copy, write, compare) recurse the same way.
// Every such text is parsed iteratively and refused when it nests deeper than any real document.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr std::size_t kMaxJsonNesting = 64;

// True when no array or object in `text` nests deeper than `limit`. Brackets inside strings do
// not count. Exact for valid JSON; for anything else the parser gives the error.
inline bool JsonNestingWithin(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Parses all of `text` into `document` with `Flags` plus iterative parsing; the error says why
// the text is not accepted.
template <unsigned Flags = rapidjson::kParseDefaultFlags>
Status ParseOutsideJson(std::string_view text, rapidjson::Document& document) {
  if (!JsonNestingWithin(text)) {
    document.SetNull();
    return Fail("nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  }
  document.Parse<Flags | rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    return Fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset()));
  }
  return {};
}

}  // namespace base
