#pragma once

#include "platform/system.h"

namespace testing_support {

// A platform whose answers the test sets.
class FakeSystem : public platform::System {
 public:
  std::filesystem::path currentDirectory = ".";
  platform::LanguageId uiLanguage = platform::kLanguageEnglishUs;

  std::filesystem::path CurrentDirectory() const override { return currentDirectory; }
  platform::LanguageId UserInterfaceLanguage() const override { return uiLanguage; }
};

}  // namespace testing_support
