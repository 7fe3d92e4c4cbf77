/*
 * Carries the interface language between the text table's current-language setting and the game
 * configuration. Loading and saving both work on that one shared setting, and start-up builds the
 * table last, once the language has been settled.
 */
#include "ui/display_language.h"

#include <fstream>

#include "ui/text_table.h"

namespace GameLauncher {

void LoadDisplayLanguage(config::GameConfig& gameConfig) {
  const bool portuguese = gameConfig.GetConfigValue("display_language") == "br";
  SetCurrentLanguage(portuguese ? static_cast<int>(TextLanguage::Portuguese) : 0);
}

bool SaveDisplayLanguage(config::GameConfig& gameConfig) {
  switch (CurrentLanguage()) {
    case TextLanguage::English:
      return gameConfig.SetConfigValue("display_language", "en");
    case TextLanguage::Portuguese:
      return gameConfig.SetConfigValue("display_language", "br");
    case TextLanguage::Vietnamese:
    case TextLanguage::Chinese:
      // Nothing is written for these two, so the stored value stays as it was and the call still
      // reports success.
      break;
  }
  return true;
}

void InitDisplayLanguage(config::GameConfig& gameConfig, const platform::System& system) {
  const bool configExists = std::ifstream(gameConfig.file(), std::ios::binary).is_open();
  if (!configExists) {
    const bool portuguese = system.UserInterfaceLanguage() == platform::kLanguagePortugueseBrazil;
    SetCurrentLanguage(portuguese ? static_cast<int>(TextLanguage::Portuguese) : 0);
    SaveDisplayLanguage(gameConfig);
  }
  LoadDisplayLanguage(gameConfig);
  BuildTextTable();
}

}  // namespace GameLauncher
