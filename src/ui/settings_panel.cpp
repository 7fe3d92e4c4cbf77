#include "ui/settings_panel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <iterator>
#include <utility>

#include "ui/display_language.h"
#include "ui/text_table.h"

namespace GameLauncher {
namespace {

// KB/s; a stored limit that is none of these is offered as well.
constexpr int kDownloadRateSteps[] = {0, 256, 512, 1024, 2048, 5120, 10240};

// The C library's decimal conversion as the game client stores it (leading blanks, a sign,
// digits up to the first other character, none giving 0), saturating instead of overflowing.
int ParseLeadingInt(std::string_view text) {
  // The cast to unsigned char is needed because isspace is undefined for negative char values.
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  // The negative limit is one larger than the positive one, so INT_MIN itself can be reached; the
  // arithmetic is in long long, where both fit.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Testing after each digit keeps value far from the range of long long however long the text
    // is. "99999999999" stops at its tenth digit and gives 2147483647; "-12px" gives -12.
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

SettingsPanel::SettingsPanel(MainView& view, Screen& screen, PipelineServices& services,
                             config::LauncherIni& ini, config::GameConfig& gameConfig,
                             std::function<void()> retextWindow)
    : view_(view),
      screen_(screen),
      services_(services),
      ini_(ini),
      gameConfig_(gameConfig),
      retextWindow_(std::move(retextWindow)),
      resolutions_(OfferedResolutions(services.CurrentDisplayMode(), services.DisplayModes())) {
  StoreDefaultResolution();
  std::vector<std::string> items;
  for (const ResolutionEntry& entry : resolutions_) items.push_back(ResolutionLabel(entry));
  screen_.Change([&](ScreenState& shown) {
    shown.settingsVisible = false;
    shown.resolutionItems = std::move(items);
  });
  DirectConnectionCheckBoxIsChecked = ini_.ReadPreferredDirectConnection();
}

void SettingsPanel::NotifyChanged(SettingsValue value) {
  if (valueChanged) valueChanged(value);
}

void SettingsPanel::RefreshTexts() {
  // "No limit" is in the current language. The list keeps its selection; config.ini is read only
  // for a list that has none yet (the first refresh) or lost it.
  const int rateIndex = DownloadRateComboBoxSelectedIndex;
  const std::optional<int> selectedRate = SelectedDownloadRate();
  ShowDownloadRateChoices(selectedRate ? *selectedRate : ini_.ReadMaxDownloadRate());
  if (DownloadRateComboBoxSelectedIndex != rateIndex) {
    NotifyChanged(SettingsValue::DownloadRate);
  }
}

void SettingsPanel::Open() {
  UsernameTextBoxValue = ini_.ReadLoginId();
  NotifyChanged(SettingsValue::Username);

  LanguageComboBoxSelectedIndex = static_cast<int>(CurrentLanguage());
  NotifyChanged(SettingsValue::Language);

  SoundCheckBoxIsChecked = gameConfig_.GetConfigValue("sound") == "true";
  NotifyChanged(SettingsValue::Sound);

  MusicCheckBoxIsChecked = gameConfig_.GetConfigValue("music") == "true";
  NotifyChanged(SettingsValue::Music);

  VolumeLevelSliderValue = ParseLeadingInt(gameConfig_.GetConfigValue("volume_level"));
  NotifyChanged(SettingsValue::Volume);

  ResolutionComboBoxSelectedIndex = 0;
  const config::StoredResolution stored = ini_.ReadResolution();
  for (std::size_t i = 0; i < resolutions_.size(); ++i) {
    if (static_cast<long long>(resolutions_[i].width) == stored.width &&
        static_cast<long long>(resolutions_[i].height) == stored.height) {
      ResolutionComboBoxSelectedIndex = static_cast<int>(i);
      break;
    }
  }
  NotifyChanged(SettingsValue::Resolution);

  WindowModeCheckBoxIsChecked = ini_.ReadWindowMode();
  NotifyChanged(SettingsValue::WindowMode);

  ShowDownloadRateChoices(ini_.ReadMaxDownloadRate());
  NotifyChanged(SettingsValue::DownloadRate);

  ShowPanel(true);
}

void SettingsPanel::Apply() {
  ini_.WriteLoginId(UsernameTextBoxValue);

  bool gameConfigSaved =
      gameConfig_.SetConfigValue("sound", SoundCheckBoxIsChecked ? "true" : "false");
  gameConfigSaved &= gameConfig_.SetConfigValue("music", MusicCheckBoxIsChecked ? "true" : "false");
  gameConfigSaved &=
      gameConfig_.SetConfigValue("volume_level", std::to_string(VolumeLevelSliderValue));

  if (ResolutionComboBoxSelectedIndex >= 0 &&
      static_cast<std::size_t>(ResolutionComboBoxSelectedIndex) < resolutions_.size()) {
    const ResolutionEntry& entry =
        resolutions_[static_cast<std::size_t>(ResolutionComboBoxSelectedIndex)];
    ini_.WriteResolution(static_cast<int>(entry.width), static_cast<int>(entry.height));
  }

  ini_.WriteWindowMode(WindowModeCheckBoxIsChecked);

  // The running download follows at once; the stored value holds from the next start.
  if (const std::optional<int> rate = SelectedDownloadRate()) {
    ini_.WriteMaxDownloadRate(*rate);
    services_.SetDownloadRateLimit(static_cast<std::uint64_t>(*rate) * 1024);
  }

  const std::vector<std::string> routes = services_.DistinctRouteIdentifiers();
  const int route = PreferredRouteComboBoxSelectedIndex;
  if (route >= 1 && static_cast<std::size_t>(route) <= routes.size()) {
    ini_.WritePreferredRouteIdentifier(routes[static_cast<std::size_t>(route) - 1]);
  } else {
    PreferredRouteComboBoxSelectedIndex = 0;
    ini_.WritePreferredRouteIdentifier("");
  }

  SetCurrentLanguage(LanguageComboBoxSelectedIndex);
  gameConfigSaved &= SaveDisplayLanguage(gameConfig_);
  retextWindow_();

  ShowPanel(false);
  // The values stay in effect for this session; the player learns they did not reach the game.
  if (!gameConfigSaved) {
    view_.ShowMessageBox(GetText(TextId::ErrorCaption), GetText(TextId::GameSettingsNotSaved),
                         MessageBoxButtons::Ok, {});
  }
}

void SettingsPanel::Cancel() {
  LoadDisplayLanguage(gameConfig_);
  retextWindow_();
  ShowPanel(false);
}

void SettingsPanel::ShowPanel(bool visible) {
  screen_.Change([visible](ScreenState& shown) { shown.settingsVisible = visible; });
}

void SettingsPanel::PreviewLanguage() {
  SetCurrentLanguage(LanguageComboBoxSelectedIndex);
  retextWindow_();
}

std::optional<int> SettingsPanel::SelectedDownloadRate() const {
  const int index = DownloadRateComboBoxSelectedIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= downloadRateChoices_.size()) {
    return std::nullopt;
  }
  return downloadRateChoices_[static_cast<std::size_t>(index)];
}

// The combo box's items are rebuilt with the selection on `selectedKilobytesPerSecond`, which
// is added to the steps when it is none of them. The caller announces the selection.
void SettingsPanel::ShowDownloadRateChoices(int selectedKilobytesPerSecond) {
  downloadRateChoices_.assign(std::begin(kDownloadRateSteps), std::end(kDownloadRateSteps));
  const auto at = std::lower_bound(downloadRateChoices_.begin(), downloadRateChoices_.end(),
                                   selectedKilobytesPerSecond);
  const int selected = static_cast<int>(at - downloadRateChoices_.begin());
  if (at == downloadRateChoices_.end() || *at != selectedKilobytesPerSecond) {
    downloadRateChoices_.insert(at, selectedKilobytesPerSecond);
  }
  std::vector<std::string> items;
  for (const int rate : downloadRateChoices_) {
    if (rate == 0) {
      items.emplace_back(GetText(TextId::NoDownloadRateLimit));
    } else if (rate % 1024 == 0) {
      items.push_back(std::to_string(rate / 1024) + " MB/s");
    } else {
      items.push_back(std::to_string(rate) + " KB/s");
    }
  }
  screen_.Change([&](ScreenState& shown) { shown.downloadRateItems = std::move(items); });
  DownloadRateComboBoxSelectedIndex = selected;
}

void SettingsPanel::StoreDefaultResolution() {
  const config::StoredResolution stored = ini_.ReadResolution();
  // -1 in either value means no usable resolution is stored; anything else is left alone. When no
  // mode is offered nothing is written, and the next start tries again.
  if (stored.width != -1 && stored.height != -1) return;
  const std::optional<std::size_t> chosen = DefaultResolution(resolutions_, services_.ScreenSize());
  if (!chosen) return;
  const ResolutionEntry& entry = resolutions_[*chosen];
  ini_.WriteResolution(static_cast<int>(entry.width), static_cast<int>(entry.height));
}

}  // namespace GameLauncher
