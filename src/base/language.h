#pragma once

// The languages the launcher speaks, numbered as the settings store them.

#include <cstdint>

namespace base {

enum class Language : std::uint8_t { English = 0, Portuguese = 1, Vietnamese = 2, Chinese = 3 };

inline constexpr int kLanguageCount = 4;

}  // namespace base
