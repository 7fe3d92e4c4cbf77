// Server text on its way to a terminal. Whatever comes in, what goes out is UTF-8 (by a reader of
// our own) without a C0 control but line feeds and tabs, without DEL and without C1 controls, in
// no encoding: no raw byte of them and no sequence that stands for one. Everything else comes
// through as it was, each byte that starts no UTF-8 as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "fuzz_text.h"
#include "shell/console_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzing::Require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string shown = shell::TerminalText(text);

  std::string expected;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t length = fuzzing::Utf8SequenceLength(rest);
    if (length == 0) {
      expected += "\xEF\xBF\xBD";
      rest.remove_prefix(1);
      continue;
    }
    if (!fuzzing::IsTerminalControl(fuzzing::Utf8CodePoint(rest.substr(0, length)))) {
      expected.append(rest.substr(0, length));
    }
    rest.remove_prefix(length);
  }
  Require(shown == expected);

  for (std::string_view rest = shown; !rest.empty();) {
    const std::size_t length = fuzzing::Utf8SequenceLength(rest);
    Require(length > 0);
    Require(!fuzzing::IsTerminalControl(fuzzing::Utf8CodePoint(rest.substr(0, length))));
    rest.remove_prefix(length);
  }
  // Filtered text is left as it is.
  Require(shell::TerminalText(shown) == shown);
  return 0;
}
