#pragma once

// Every text the launcher shows, in four languages, looked up by number in the current
// language. Texts are UTF-8; several are printf-style formats that the caller fills.

#include <cstdint>

namespace GameLauncher {

using TextId = std::uint32_t;

enum class TextLanguage : std::uint8_t { English = 0, Portuguese = 1, Vietnamese = 2, Chinese = 3 };

inline constexpr int kTextLanguageCount = 4;

// Fills the table; called once at start-up, before the window exists.
void BuildTextTable();

// The text of `id` in the current language, or "" for an id the table does not hold (also
// before BuildTextTable). Valid for the life of the process.
const char* GetText(TextId id);

// The text of `id` in `language`, whatever the current language is.
const char* GetText(TextId id, TextLanguage language);

TextLanguage CurrentLanguage();

// 1, 2 and 3 select Portuguese, Vietnamese and Chinese; every other index English.
void SetCurrentLanguage(int index);

}  // namespace GameLauncher
