/*
 * Converts between UTF-16 and UTF-8 or the system's ANSI code page. Each conversion calls the
 * system twice, first to measure and then to fill a string of exactly that length. Three of the
 * conversions return an empty string on failure as well as for empty input; only the one to ANSI
 * reports failure separately.
 */
#include "platform/win32/text.h"

#include <windows.h>

#include <limits>

namespace platform::win32 {
namespace {

// The conversion calls count in int; nothing the launcher converts comes near that.
bool FitsInt(std::size_t size) {
  return size <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty() || !FitsInt(text.size())) return {};
  const int size = static_cast<int>(text.size());
  // The explicit size means the text needs no terminator and none is counted: the two UTF-8 bytes
  // C3 A9 give a length of 1.
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) { return ToWide(CP_UTF8, text); }

std::wstring WideFromAnsi(std::string_view text) { return ToWide(CP_ACP, text); }

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty() || !FitsInt(text.size())) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Succeeds only when every character survives, so the result can still name the same file.
// Best-fit mapping is turned off because it would swap a character for a lookalike without setting
// the lossy flag.
std::optional<std::string> AnsiFromWide(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (!FitsInt(text.size())) return std::nullopt;
  const int size = static_cast<int>(text.size());
  BOOL lossy = FALSE;
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr,
                                           0, nullptr, &lossy);
  if (length <= 0 || lossy) return std::nullopt;
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, narrow.data(), length,
                        nullptr, &lossy);
  if (lossy) return std::nullopt;
  return narrow;
}

}  // namespace platform::win32
