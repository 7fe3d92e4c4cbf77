/*
 * Moves the settings between the stores and the values bound to the panel's controls, and fills
 * the resolution and download rate lists. Open loads values and shows the panel; Apply writes them
 * out and Cancel returns to the stored language, and both then hide it. Combo box selections are
 * plain indexes, so resolutions_ and downloadRateChoices_ must stay in step with the items added
 * to the view. A language change ends in retextWindow_, which comes back to RefreshTexts here and
 * rebuilds the rate list.
 */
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

constexpr std::string_view kSettingContent = "SettingContent";
constexpr std::string_view kResolutionComboBox = "ResolutionComboBox";
constexpr std::string_view kDownloadRateComboBox = "DownloadRateComboBox";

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

// resolutions_ is filled in the initializer list, before StoreDefaultResolution needs it, and is
// not changed afterwards, so its indexes keep matching the combo box items added here. The rate
// list stays empty until the first RefreshTexts.
SettingsPanel::SettingsPanel(MainView& view, PipelineServices& services, config::LauncherIni& ini,
                             config::GameConfig& gameConfig, std::function<void()> retextWindow)
    : view_(view),
      services_(services),
      ini_(ini),
      gameConfig_(gameConfig),
      retextWindow_(std::move(retextWindow)),
      resolutions_(OfferedResolutions(services.CurrentDisplayMode(), services.DisplayModes())) {
  StoreDefaultResolution();
  view_.SetVisible(kSettingContent, false);
  for (const ResolutionEntry& entry : resolutions_) {
    view_.AddComboItem(kResolutionComboBox, ResolutionLabel(entry));
  }
  DirectConnectionCheckBoxIsChecked = ini_.ReadPreferredDirectConnection();
}

void SettingsPanel::NotifyPropertyChanged(std::string_view name) {
  // Calling an empty std::function would throw, and propertyChanged is empty until someone sets
  // it.
  if (propertyChanged) propertyChanged(name);
}

void SettingsPanel::RefreshTexts() {
  // "No limit" is in the current language. The list keeps its selection; config.ini is read only
  // for a list that has none yet (the first refresh) or lost it.
  const int rateIndex = DownloadRateComboBoxSelectedIndex;
  // Both the index and the rate are taken before the rebuild, which replaces the list and
  // overwrites the index. On the first refresh the list is empty, so the stored rate is used: a
  // stored 1024 moves the index from 0 to 3 and is announced.
  const std::optional<int> selectedRate = SelectedDownloadRate();
  ShowDownloadRateChoices(selectedRate ? *selectedRate : ini_.ReadMaxDownloadRate());
  if (DownloadRateComboBoxSelectedIndex != rateIndex) {
    NotifyPropertyChanged("DownloadRateComboBoxSelectedIndex");
  }
}

void SettingsPanel::Open() {
  UsernameTextBoxValue = ini_.ReadLoginId();
  NotifyPropertyChanged("UsernameTextBoxValue");

  LanguageComboBoxSelectedIndex = static_cast<int>(CurrentLanguage());
  NotifyPropertyChanged("LanguageComboBoxSelectedIndex");

  // Only the exact text "true" ticks the box; any other value leaves it clear.
  SoundCheckBoxIsChecked = gameConfig_.GetConfigValue("sound") == "true";
  NotifyPropertyChanged("SoundCheckBoxIsChecked");

  MusicCheckBoxIsChecked = gameConfig_.GetConfigValue("music") == "true";
  NotifyPropertyChanged("MusicCheckBoxIsChecked");

  VolumeLevelSliderValue = ParseLeadingInt(gameConfig_.GetConfigValue("volume_level"));
  NotifyPropertyChanged("VolumeLevelSliderValue");

  // A stored resolution that is not offered selects the first entry. With an empty list the index
  // 0 is out of range, which Apply checks before it writes.
  ResolutionComboBoxSelectedIndex = 0;
  const config::StoredResolution stored = ini_.ReadResolution();
  for (std::size_t i = 0; i < resolutions_.size(); ++i) {
    // Widening to a signed type keeps a stored -1 from being compared as a huge unsigned number.
    if (static_cast<long long>(resolutions_[i].width) == stored.width &&
        static_cast<long long>(resolutions_[i].height) == stored.height) {
      ResolutionComboBoxSelectedIndex = static_cast<int>(i);
      break;
    }
  }
  NotifyPropertyChanged("ResolutionComboBoxSelectedIndex");

  WindowModeCheckBoxIsChecked = ini_.ReadWindowMode();
  NotifyPropertyChanged("WindowModeCheckBoxIsChecked");

  // Reads the stored limit again, so a choice left behind by a cancelled visit is discarded.
  ShowDownloadRateChoices(ini_.ReadMaxDownloadRate());
  NotifyPropertyChanged("DownloadRateComboBoxSelectedIndex");

  view_.SetVisible(kSettingContent, true);
}

void SettingsPanel::Apply() {
  ini_.WriteLoginId(UsernameTextBoxValue);

  // The results are joined with &= rather than &&, so a failed write does not keep the later ones
  // from being tried; one failure is enough for the message at the end.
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
    // The list holds KB/s and the service takes bytes per second: 512 becomes 524288. The cast
    // comes before the multiplication, so a large stored limit cannot overflow int.
    services_.SetDownloadRateLimit(static_cast<std::uint64_t>(*rate) * 1024);
  }

  // The routes are fetched afresh, so the index is checked against the list as it is now. Index 2
  // stores routes[1]; 0 or an index beyond the list ends as 0.
  const std::vector<std::string> routes = services_.DistinctRouteIdentifiers();
  const int route = PreferredRouteComboBoxSelectedIndex;
  if (route >= 1 && static_cast<std::size_t>(route) <= routes.size()) {
    ini_.WritePreferredRouteIdentifier(routes[static_cast<std::size_t>(route) - 1]);
  } else {
    PreferredRouteComboBoxSelectedIndex = 0;
    ini_.WritePreferredRouteIdentifier("");
  }

  // The language is adopted before the window's texts are re-applied, so they and the message box
  // below appear in the new one.
  SetCurrentLanguage(LanguageComboBoxSelectedIndex);
  gameConfigSaved &= SaveDisplayLanguage(gameConfig_);
  retextWindow_();

  view_.SetVisible(kSettingContent, false);
  // The values stay in effect for this session; the player learns they did not reach the game.
  if (!gameConfigSaved) {
    view_.ShowMessageBox(GetText(TextId::ErrorCaption), GetText(TextId::GameSettingsNotSaved),
                         MessageBoxButtons::Ok, {});
  }
}

// Only the language has to be undone, because PreviewLanguage has already put it into effect. The
// other edits were never written to the stores.
void SettingsPanel::Cancel() {
  LoadDisplayLanguage(gameConfig_);
  retextWindow_();
  view_.SetVisible(kSettingContent, false);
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
  // Starting from the fixed steps drops an extra rate added by an earlier call, unless it is
  // selected again. The steps must stay ascending for lower_bound.
  downloadRateChoices_.assign(std::begin(kDownloadRateSteps), std::end(kDownloadRateSteps));
  const auto at = std::lower_bound(downloadRateChoices_.begin(), downloadRateChoices_.end(),
                                   selectedKilobytesPerSecond);
  // The position is worked out before the insertion, which invalidates the iterator, and is right
  // in both cases. For 3000 it is 5, in front of 5120, and the new entry lands exactly there;
  // 20480 goes to the end as 7.
  const int selected = static_cast<int>(at - downloadRateChoices_.begin());
  if (at == downloadRateChoices_.end() || *at != selectedKilobytesPerSecond) {
    downloadRateChoices_.insert(at, selectedKilobytesPerSecond);
  }
  view_.ClearComboItems(kDownloadRateComboBox);
  for (std::size_t i = 0; i < downloadRateChoices_.size(); ++i) {
    const int rate = downloadRateChoices_[i];
    // Zero is tested first because it would also pass the next test and read "0 MB/s". 5120 reads
    // "5 MB/s" and 3000 reads "3000 KB/s".
    if (rate == 0) {
      view_.AddComboItem(kDownloadRateComboBox, GetText(TextId::NoDownloadRateLimit));
    } else if (rate % 1024 == 0) {
      view_.AddComboItem(kDownloadRateComboBox, std::to_string(rate / 1024) + " MB/s");
    } else {
      view_.AddComboItem(kDownloadRateComboBox, std::to_string(rate) + " KB/s");
    }
  }
  // Set last, so it replaces an index the front end may have written while the list was cleared
  // and refilled.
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
