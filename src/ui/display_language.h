#pragma once

// The display language preference, kept in the game client's config.json as
// "display_language": "br" for Portuguese, anything else English. Vietnamese and Chinese can be
// chosen while the launcher runs but are never stored.

#include "config/game_config.h"
#include "config/launcher_paths.h"
#include "platform/system.h"

namespace GameLauncher {

void LoadDisplayLanguage(config::GameConfig& gameConfig);
// False when the language should have been stored but could not be.
bool SaveDisplayLanguage(config::GameConfig& gameConfig);

// Start-up: without a config.json yet, the language follows the system's interface language
// and is stored; then the stored preference is loaded and the text table built.
void InitDisplayLanguage(config::GameConfig& gameConfig, const platform::System& system);

}  // namespace GameLauncher
