/*
 * Checks how the interface language follows from the locale: first the mapping of a single locale
 * name, then the choice among three environment variables. The environment belongs to the whole
 * process, so the second part runs in a fixture that clears the variables beforehand and restores
 * them afterwards. A last test compares the reported current directory with the real one.
 */
#include "platform/posix/posix_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform::kLanguageEnglishUs;
using platform::kLanguagePortugueseBrazil;
using platform::LanguageFromLocaleName;

TEST(LanguageFromLocaleName, OnlyBrazilianPortugueseIsPortuguese) {
  EXPECT_EQ(LanguageFromLocaleName("pt_BR"), kLanguagePortugueseBrazil);
  EXPECT_EQ(LanguageFromLocaleName("pt_BR.UTF-8"), kLanguagePortugueseBrazil);
  EXPECT_EQ(LanguageFromLocaleName("pt_BR@euro"), kLanguagePortugueseBrazil);
  // pt_BRX shows that matching the beginning is not enough, PT_br that letter case counts.
  for (const char* other : {"pt_PT.UTF-8", "pt", "en_US.UTF-8", "C", "POSIX", "", "vi_VN", "zh_CN",
                            "pt_BRX", "PT_br"}) {
    EXPECT_EQ(LanguageFromLocaleName(other), kLanguageEnglishUs) << other;
  }
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // nullopt keeps an unset variable apart from an empty one. The text is copied because the
      // pointer from getenv may not outlast the unsetenv below.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(LocaleEnvironment, FirstNonEmptyVariableDecides) {
  platform::PosixSystem system;
  EXPECT_EQ(system.UserInterfaceLanguage(), kLanguageEnglishUs);

  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(system.UserInterfaceLanguage(), kLanguagePortugueseBrazil);

  // Each added variable outranks those already set and names the other language, so the result has
  // to flip.
  setenv("LC_MESSAGES", "en_GB.UTF-8", 1);
  EXPECT_EQ(system.UserInterfaceLanguage(), kLanguageEnglishUs);

  setenv("LC_ALL", "pt_BR", 1);
  EXPECT_EQ(system.UserInterfaceLanguage(), kLanguagePortugueseBrazil);

  setenv("LC_ALL", "", 1);  // empty counts as unset
  // LC_MESSAGES decides again, still ahead of the Portuguese LANG.
  EXPECT_EQ(system.UserInterfaceLanguage(), kLanguageEnglishUs);
}

TEST(PosixSystem, CurrentDirectoryIsTheProcessDirectory) {
  EXPECT_EQ(platform::PosixSystem().CurrentDirectory(), std::filesystem::current_path());
}

}  // namespace
