#include "platform/posix/posix_system.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path PosixSystem::CurrentDirectory() const {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : path;
}

LanguageId LanguageFromLocaleName(std::string_view locale) {
  // "pt_BR", "pt_BR.UTF-8", "pt_BR@euro"; the country part decides, as on Windows.
  const auto end = locale.find_first_of(".@");
  const auto name = locale.substr(0, end);
  return name == "pt_BR" ? kLanguagePortugueseBrazil : kLanguageEnglishUs;
}

LanguageId PosixSystem::UserInterfaceLanguage() const {
  // The same precedence as setlocale(LC_MESSAGES, ""): the first non-empty of these wins.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LanguageFromLocaleName(value);
  }
  return kLanguageEnglishUs;
}

System& HostSystem() {
  static PosixSystem system;
  return system;
}

}  // namespace platform
