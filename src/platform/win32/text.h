#pragma once

// Conversions between the launcher's UTF-8 text and the UTF-16 and ANSI code page text of the
// Windows calls.

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid UTF-8 becomes U+FFFD, so a damaged name can never alias a valid one.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// Text in the system's ANSI code page to UTF-16.
std::wstring WideFromAnsi(std::string_view text);
// UTF-16 to the ANSI code page; nothing when a character has no exact ANSI form (the narrow
// call would then see a different name).
std::optional<std::string> AnsiFromWide(std::wstring_view text);

}  // namespace platform::win32
