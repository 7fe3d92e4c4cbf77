#pragma once

// One line of a stream read a byte at a time, for the platforms' standard input.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// `next(byte)` gives the next byte and true, or false at the end or on an error. The line comes
// without its line ending ("\n" or "\r\n"), cut at `limit` bytes; nothing when the stream ended
// before a byte of it.
template <typename NextByte>
std::optional<std::string> ReadLineBytewise(NextByte next, std::size_t limit) {
  std::string line;
  char byte = 0;
  bool any = false;
  while (next(byte)) {
    any = true;
    if (byte == '\n') break;
    if (line.size() < limit) line += byte;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace platform
