#pragma once

#include <string_view>

#include "platform/system.h"

namespace platform {

class PosixSystem : public System {
 public:
  std::filesystem::path CurrentDirectory() const override;
  LanguageId UserInterfaceLanguage() const override;
};

// Maps a POSIX locale name ("pt_BR.UTF-8", "en_US", "C") to a Windows language identifier.
// Only Brazilian Portuguese matters to the launcher; everything else counts as English.
LanguageId LanguageFromLocaleName(std::string_view locale);

}  // namespace platform
