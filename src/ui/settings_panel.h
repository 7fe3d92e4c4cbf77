#pragma once

// The settings panel: the values bound to its controls, loaded from and written to config.ini
// and config.json, and the choices its lists offer.
//
// Single-threaded, on the UI thread like the view model that holds it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "ui/main_view.h"
#include "ui/pipeline_services.h"
#include "ui/resolution_policy.h"
#include "ui/screen_state.h"

namespace GameLauncher {

// The panel's bound values, as named in a change notice.
enum class SettingsValue : std::uint8_t {
  Username,
  Sound,
  Music,
  WindowMode,
  Volume,
  Resolution,
  Language,
  PreferredRoute,
  DirectConnection,
  DownloadRate,
};

class SettingsPanel {
 public:
  // Everything passed by reference must outlive the panel. Fills the resolution list from the
  // display, stores a default resolution on a first run and hides the panel. `retextWindow`
  // re-applies the window's texts after the language changed.
  SettingsPanel(MainView& view, Screen& screen, PipelineServices& services,
                config::LauncherIni& ini, config::GameConfig& gameConfig,
                std::function<void()> retextWindow);
  SettingsPanel(const SettingsPanel&) = delete;
  SettingsPanel& operator=(const SettingsPanel&) = delete;

  void Open();             // loads every value from the stores, then shows the panel
  void Apply();            // writes every value, adopts the language, hides the panel
  void Cancel();           // restores the stored language, hides the panel
  void PreviewLanguage();  // shows the selected language without storing it

  // The panel's own texts in the current language.
  void RefreshTexts();

  const std::vector<ResolutionEntry>& resolutions() const { return resolutions_; }
  // The download speed limits offered, in KB/s, ascending; 0 is no limit.
  const std::vector<int>& downloadRateChoices() const { return downloadRateChoices_; }

  // Values bound to the panel. The front end reads and writes them directly; the panel raises
  // valueChanged when it changes one itself.
  std::string UsernameTextBoxValue;
  bool SoundCheckBoxIsChecked = true;
  bool MusicCheckBoxIsChecked = true;
  bool WindowModeCheckBoxIsChecked = false;
  int VolumeLevelSliderValue = 0;
  int ResolutionComboBoxSelectedIndex = 0;      // into resolutions(), -1 for none
  int LanguageComboBoxSelectedIndex = 0;        // a TextLanguage
  int PreferredRouteComboBoxSelectedIndex = 0;  // 0 automatic, k the k-th distinct route
  bool DirectConnectionCheckBoxIsChecked = false;
  int DownloadRateComboBoxSelectedIndex = 0;  // into downloadRateChoices(); 0 is no limit

  std::function<void(SettingsValue)> valueChanged;

 private:
  void StoreDefaultResolution();
  void ShowPanel(bool visible);
  void ShowDownloadRateChoices(int selectedKilobytesPerSecond);
  // Nothing when the front end left the selection out of range.
  std::optional<int> SelectedDownloadRate() const;
  void NotifyChanged(SettingsValue value);

  MainView& view_;
  Screen& screen_;
  PipelineServices& services_;
  config::LauncherIni& ini_;
  config::GameConfig& gameConfig_;
  const std::function<void()> retextWindow_;
  std::vector<ResolutionEntry> resolutions_;
  std::vector<int> downloadRateChoices_;
};

}  // namespace GameLauncher
