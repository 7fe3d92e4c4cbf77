#pragma once

// The one door to the operating system. Everything the launcher would ask Windows for goes
// through this interface: a POSIX implementation is built here, a Win32 one for players, and
// tests substitute their own.

#include <cstdint>
#include <filesystem>

namespace platform {

// A Windows language identifier (LANGID), e.g. 0x0409 for English (United States).
using LanguageId = std::uint16_t;

inline constexpr LanguageId kLanguageEnglishUs = 0x0409;
inline constexpr LanguageId kLanguagePortugueseBrazil = 0x0416;

class System {
 public:
  virtual ~System() = default;

  // The process's current directory; the launcher never changes it.
  virtual std::filesystem::path CurrentDirectory() const = 0;

  // The user's interface language.
  virtual LanguageId UserInterfaceLanguage() const = 0;
};

// The implementation this build was made for; lives for the whole process.
System& HostSystem();

}  // namespace platform
