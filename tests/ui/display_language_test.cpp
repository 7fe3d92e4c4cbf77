/*
 * Checks how the display language is chosen at start and kept in config.json. A start stores a
 * code when the file is missing, follows the stored code when there is one, and treats a file it
 * cannot decode as a case of its own. The tests work on a config file in a temporary directory and
 * a fake system language, and reopen the file through a new GameConfig to see what was really
 * written. The current language is global to the process, so the fixture puts it back after each
 * test.
 */
#include "ui/display_language.h"

#include <gtest/gtest.h>

#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "ui/text_table.h"

namespace {

using GameLauncher::CurrentLanguage;
using GameLauncher::TextLanguage;

const std::string kKey(56, '\x5c');

class DisplayLanguageTest : public ::testing::Test {
 protected:
  void TearDown() override { GameLauncher::SetCurrentLanguage(0); }

  config::GameConfig MakeConfig() { return config::GameConfig(dir / "config.json", kKey); }

  testing_support::TempDir dir;
  testing_support::FakeSystem system;
};

TEST_F(DisplayLanguageTest, FirstStartFollowsTheSystemLanguage) {
  const struct {
    platform::LanguageId system;
    TextLanguage language;
    const char* stored;
  } cases[] = {
      {platform::kLanguagePortugueseBrazil, TextLanguage::Portuguese, "br"},
      {platform::kLanguageEnglishUs, TextLanguage::English, "en"},
      {0x042A /* Vietnamese */, TextLanguage::English, "en"},
      {0x0816 /* Portuguese, Portugal */, TextLanguage::English, "en"},
  };
  for (const auto& c : cases) {
    // The case before leaves a stored code behind, and a stored code wins over the system, so the
    // file must go before the next one.
    std::filesystem::remove(dir / "config.json");
    system.uiLanguage = c.system;
    auto gameConfig = MakeConfig();
    GameLauncher::InitDisplayLanguage(gameConfig, system);
    EXPECT_EQ(CurrentLanguage(), c.language) << c.system;
    EXPECT_STREQ(GameLauncher::GetText(GameLauncher::TextId::PlayButton),
                 GameLauncher::GetText(GameLauncher::TextId::PlayButton, c.language));
    EXPECT_EQ(std::filesystem::file_size(dir / "config.json"), 648u);
    EXPECT_EQ(MakeConfig().GetConfigValue("display_language"), c.stored);
  }
}

TEST_F(DisplayLanguageTest, StoredPreferenceWinsOverTheSystem) {
  MakeConfig().SetConfigValue("display_language", "en");
  system.uiLanguage = platform::kLanguagePortugueseBrazil;
  auto gameConfig = MakeConfig();
  GameLauncher::InitDisplayLanguage(gameConfig, system);
  EXPECT_EQ(CurrentLanguage(), TextLanguage::English);
}

TEST_F(DisplayLanguageTest, OnlyExactlyBrIsPortuguese) {
  const std::pair<const char*, TextLanguage> cases[] = {
      {"br", TextLanguage::Portuguese}, {"BR", TextLanguage::English},
      {"br ", TextLanguage::English},   {" br", TextLanguage::English},
      {"pt", TextLanguage::English},    {"vi", TextLanguage::English},
      {"", TextLanguage::English},
  };
  for (const auto& [stored, language] : cases) {
    auto gameConfig = MakeConfig();
    gameConfig.SetConfigValue("display_language", stored);
    GameLauncher::LoadDisplayLanguage(gameConfig);
    EXPECT_EQ(CurrentLanguage(), language) << '"' << stored << '"';
  }
}

TEST_F(DisplayLanguageTest, VietnameseAndChineseAreNeverStored) {
  auto gameConfig = MakeConfig();
  gameConfig.SetConfigValue("display_language", "br");
  for (int index : {2, 3}) {
    GameLauncher::SetCurrentLanguage(index);
    GameLauncher::SaveDisplayLanguage(gameConfig);
    EXPECT_EQ(MakeConfig().GetConfigValue("display_language"), "br");
  }
  // Index 0 is stored through the same object, so the unchanged "br" above comes from the indices
  // 2 and 3 and not from a save that does nothing.
  GameLauncher::SetCurrentLanguage(0);
  GameLauncher::SaveDisplayLanguage(gameConfig);
  EXPECT_EQ(MakeConfig().GetConfigValue("display_language"), "en");

  // The next start shows what was stored before the Vietnamese choice.
  GameLauncher::SetCurrentLanguage(2);
  auto restarted = MakeConfig();
  GameLauncher::InitDisplayLanguage(restarted, system);
  EXPECT_EQ(CurrentLanguage(), TextLanguage::English);
}

TEST_F(DisplayLanguageTest, UndecodableConfigGivesPortuguese) {
  // Plain JSON is not the form GameConfig writes, so the readable "en" is not picked up. The
  // result differs from an unknown code in a file that decodes, which gives English.
  testing_support::WriteFileBytes(dir / "config.json", R"({"display_language":"en"})");
  auto gameConfig = MakeConfig();
  GameLauncher::InitDisplayLanguage(gameConfig, system);
  EXPECT_EQ(CurrentLanguage(), TextLanguage::Portuguese);
}

}  // namespace
