#include "ui/main_window_view_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "ui/display_language.h"
#include "ui/text_format.h"
#include "ui/text_table.h"

namespace GameLauncher {
namespace {

using update::UpdateState;

// Element names of the main window.
constexpr std::string_view kPlayButton = "PlayButton";
constexpr std::string_view kVersionText = "VersionTextBlock";
constexpr std::string_view kStateText = "UpdateStateTextBlock";
constexpr std::string_view kStatisticText = "UpdateStatisticTextBlock";
constexpr std::string_view kProgressBar = "UpdateProgressBar";
constexpr std::string_view kSettingContent = "SettingContent";
constexpr std::string_view kResolutionComboBox = "ResolutionComboBox";

constexpr std::string_view kDownloadRateComboBox = "DownloadRateComboBox";
// KB/s; a stored limit that is none of these is offered as well.
constexpr int kDownloadRateSteps[] = {0, 256, 512, 1024, 2048, 5120, 10240};

struct Caption {
  std::string_view element;
  bool isContent;  // a content control rather than a text block
  TextId text;
};

constexpr Caption kCaptions[] = {
    {"WebSiteButtonTextBlock", false, TextId::WebSiteButton},
    {"SupportButtonTextBlock", false, TextId::SupportButton},
    {"PlayGameButtonTextBlock", false, TextId::PlayButton},
    {"UsernameTextBlock", false, TextId::UsernameLabel},
    {"ResolutionTextBlock", false, TextId::ResolutionLabel},
    {"LanguageTextBlock", false, TextId::LanguageLabel},
    {"AudioOptionsTextBlock", false, TextId::SoundOptionsLabel},
    {"WindowOptionsTextBlock", false, TextId::WindowOptionsLabel},
    {"DownloadRateTextBlock", false, TextId::DownloadRateLabel},
    {"SoundCheckBox", true, TextId::AudioEffectsOption},
    {"MusicCheckBox", true, TextId::MusicOption},
    {"WindowModeCheck", true, TextId::WindowedModeOption},
    {"VolumeLevelTextBlock", false, TextId::VolumeLabel},
    {"ApplyButtonTextBlock", false, TextId::ApplyButton},
    {"CancelButtonTextBlock", false, TextId::DismissButton},
    // Picture-only buttons: their texts are not drawn but name them for screen readers.
    {"RepairButton", false, TextId::RepairButton},
    {"SettingsButton", false, TextId::AppSettingsButton},
    {"MinimizeButton", false, TextId::MinimizeButton},
    {"CloseButton", false, TextId::CloseButton},
};

constexpr std::pair<std::string_view, std::string_view> kSocialPages[] = {
    {"Facebook", "/facebook"}, {"Instagram", "/instagram"}, {"Tiktok", "/tiktok"},
    {"Youtube", "/youtube"},   {"Discord", "/discord"},
};

constexpr std::uint64_t kDependencyCheckInterval = 1000;

// The C library's decimal conversion as the game client stores it (leading blanks, a sign,
// digits up to the first other character, none giving 0), saturating instead of overflowing.
int ParseLeadingInt(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

}  // namespace

MainWindowViewModel::MainWindowViewModel(MainView& view, PipelineServices& services,
                                         platform::System& system, config::LauncherIni& ini,
                                         config::GameConfig& gameConfig,
                                         MainWindowSettings settings, base::MillisecondClock clock)
    : view_(view),
      services_(services),
      system_(system),
      ini_(ini),
      gameConfig_(gameConfig),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      self_(std::make_shared<MainWindowViewModel*>(this)) {
  BuildResolutionList();
  StoreDefaultResolution();

  view_.SetEnabled(kPlayButton, false);
  view_.SetText(kVersionText, "");
  view_.SetText(kStateText, "");
  view_.SetText(kStatisticText, "");
  view_.SetVisible(kStatisticText, false);
  view_.SetProgress(kProgressBar, 0);
  view_.SetVisible(kSettingContent, false);

  for (const ResolutionEntry& entry : resolutions_) {
    view_.AddComboItem(kResolutionComboBox,
                       Format("%dx%d%s", static_cast<int>(entry.width),
                              static_cast<int>(entry.height), entry.wide ? " (wide)" : ""));
  }

  DirectConnectionCheckBoxIsChecked = ini_.ReadPreferredDirectConnection();

  RefreshTexts();
}

// ---- Pipeline ----

void MainWindowViewModel::Tick() {
  if (exitRequested_) return;
  switch (pipelineState_) {
    case PipelineState::StartingUpdate:
      StartStep();
      break;
    case PipelineState::Updating:
      UpdateStep();
      break;
    case PipelineState::VerifyingDependencies:
      DependencyStep();
      break;
    case PipelineState::ComputingRoutes:
      RouteStep();
      break;
    case PipelineState::Ready:
      break;
  }
}

void MainWindowViewModel::StartStep() {
  services_.StartUpdate();
  pipelineState_ = PipelineState::Updating;
  view_.BringToFront();
}

void MainWindowViewModel::UpdateStep() {
  const UpdateSnapshot progress = services_.ReadUpdateProgress();
  const UpdateState state = progress.state;

  if (state != lastShownState_) {
    lastShownState_ = state;
    const bool headKnown = state > UpdateState::CheckingVersion && !progress.headVersion.empty();
    shownVersion_ = headKnown ? progress.headVersion : progress.localVersion;
    ShowVersionLine();

    switch (state) {
      case UpdateState::Idle:
      case UpdateState::CheckingVersion:
      case UpdateState::BuildingWorkList:
        SetStatusLine(GetText(TextId::CheckingVersion));
        break;
      case UpdateState::Scanning:
      case UpdateState::Downloading:
        break;
      case UpdateState::Finished:
        SetStatusLine(Format(GetText(TextId::UpdateFinished), progress.headVersion.c_str()));
        view_.SetText(kStatisticText, "");
        view_.SetVisible(kStatisticText, false);
        view_.SetProgress(kProgressBar, 100);
        if (progress.launcherReplaced) {
          // Without a new launcher the pipeline stays here: this copy is outdated.
          if (services_.RelaunchLauncher()) {
            updateOutcome_ = UpdateOutcome::Finished;
            CloseAndExit();
          } else {
            updateOutcome_ = UpdateOutcome::LauncherOutdated;
          }
        } else {
          updateOutcome_ = UpdateOutcome::Finished;
          EnterVerifyingDependencies();
        }
        return;
      case UpdateState::Failed:
        updateOutcome_ = UpdateOutcome::Failed;
        if (progress.failure == update::FailureKind::NotEnoughSpace) {
          ShowNotEnoughSpace(progress.space);
        } else {
          SetStatusLine(GetText(TextId::UpdateFailed));
        }
        return;
      case UpdateState::Stopped:
        // Only a launcher on its way out stops its update.
        return;
    }
  }

  if (state == UpdateState::Scanning) {
    ShowScanning(progress);
  } else if (state == UpdateState::Downloading) {
    ShowDownloading(progress);
  }
}

void MainWindowViewModel::ShowNotEnoughSpace(const update::SpaceShortage& space) {
  SetStatusLine(GetText(TextId::NotEnoughSpaceCaption));
  // Rounded apart, so that the two figures never read the same.
  const std::string needed = DiskAmount(space.needed, Rounding::Up);
  const std::string available = DiskAmount(space.available, Rounding::Down);
  view_.ShowMessageBox(
      GetText(TextId::NotEnoughSpaceCaption),
      Format(GetText(TextId::NotEnoughSpaceText), needed.c_str(), available.c_str()),
      MessageBoxButtons::Ok, {});
}

void MainWindowViewModel::ShowVersionLine() {
  view_.SetText(kVersionText, Format(GetText(TextId::VersionLine), shownVersion_.c_str()));
}

void MainWindowViewModel::ShowScanning(const UpdateSnapshot& progress) {
  const float percent = progress.filesTotal == 0
                            ? 0.0f
                            : static_cast<float>(progress.filesScanned) /
                                  static_cast<float>(progress.filesTotal) * 100.0f;
  view_.SetProgress(kProgressBar, percent);
  SetStatusLine(Format(GetText(TextId::ScanningFiles), static_cast<double>(percent)));
}

void MainWindowViewModel::ShowDownloading(const UpdateSnapshot& progress) {
  const double percent = progress.bytesToDownload == 0
                             ? 0.0
                             : static_cast<double>(progress.bytesDownloaded) /
                                   static_cast<double>(progress.bytesToDownload) * 100.0;
  SetStatusLine(Format(GetText(TextId::UpdatingFiles), percent));

  const ScaledAmount done = ScaleBytes(static_cast<double>(progress.bytesDownloaded));
  const ScaledAmount total = ScaleBytes(static_cast<double>(progress.bytesToDownload));
  const std::string stats = transferLine_.Text(services_.SampleTransfer());
  view_.SetVisible(kStatisticText, true);
  view_.SetText(kStatisticText, Format("%.02f%s/%.02f%s - %s", done.value, done.unit, total.value,
                                       total.unit, stats.c_str()));
  view_.SetProgress(kProgressBar, percent);
}

void MainWindowViewModel::SetStatusLine(std::string_view text) { view_.SetText(kStateText, text); }

void MainWindowViewModel::EnterVerifyingDependencies() {
  pipelineState_ = PipelineState::VerifyingDependencies;
  SetStatusLine(GetText(TextId::VerifyingDependencies));
  windows7_ = services_.IsWindows7();
  if (windows7_) services_.RegisterAndStartHotfix();
  // A runtime that could not be installed is reported, but the game may still run.
  if (!services_.EnsureVcRuntime()) ShowError(TextId::ErrorCaption, TextId::VcRuntimeX86Failed);
}

void MainWindowViewModel::DependencyStep() {
  services_.HideUiLibraries();

  // The hotfix query is costly: at most once a second, the first time at once.
  const std::uint64_t now = clock_();
  if (now < nextDependencyCheck_) return;
  nextDependencyCheck_ = now + kDependencyCheckInterval;

  if (windows7_) {
    if (!services_.HotfixesAllInstalled()) return;
    services_.DeleteHotfixDownloadsAndStop();
  }
  EnterComputingRoutes();
}

void MainWindowViewModel::EnterComputingRoutes() {
  // The state changes with its status line, so that a front end reading both sees one stage.
  pipelineState_ = PipelineState::ComputingRoutes;
  SetStatusLine(GetText(TextId::ComputingRoutes));
  // Its result does not matter: a failed request ends as a finished calculation without routes.
  services_.StartRouteCalculation();
}

void MainWindowViewModel::RouteStep() {
  if (!services_.UpdateRoutes()) return;
  pipelineState_ = PipelineState::Ready;
  SetStatusLine(GetText(TextId::Ready));
  view_.SetEnabled(kPlayButton, true);
}

void MainWindowViewModel::RefreshTexts() {
  for (const Caption& caption : kCaptions) {
    if (caption.isContent) {
      view_.SetContent(caption.element, GetText(caption.text));
    } else {
      view_.SetText(caption.element, GetText(caption.text));
    }
  }
  // "No limit" is in the current language. The list keeps its selection; config.ini is read only
  // for a list that has none yet (the first refresh) or lost it.
  const int rateIndex = DownloadRateComboBoxSelectedIndex;
  const std::optional<int> selectedRate = SelectedDownloadRate();
  ShowDownloadRateChoices(selectedRate ? *selectedRate : ini_.ReadMaxDownloadRate());
  if (DownloadRateComboBoxSelectedIndex != rateIndex) {
    NotifyPropertyChanged("DownloadRateComboBoxSelectedIndex");
  }

  if (lastShownState_ != UpdateState::Idle) ShowVersionLine();

  // While updating, the update step rewrites the line on its next change or progress tick.
  switch (pipelineState_) {
    case PipelineState::StartingUpdate:
    case PipelineState::Updating:
      break;
    case PipelineState::VerifyingDependencies:
      SetStatusLine(GetText(TextId::VerifyingDependencies));
      break;
    case PipelineState::ComputingRoutes:
      SetStatusLine(GetText(TextId::ComputingRoutes));
      break;
    case PipelineState::Ready:
      SetStatusLine(GetText(TextId::Ready));
      break;
  }
}

// ---- Commands ----

void MainWindowViewModel::CloseButtonCommand() {
  if (exitRequested_) return;
  const bool updateRunning = pipelineState_ != PipelineState::StartingUpdate &&
                             services_.ReadUpdateProgress().state < UpdateState::Finished;
  if (!updateRunning) {
    CloseAndExit();
    return;
  }
  std::weak_ptr<MainWindowViewModel*> self = self_;
  view_.ShowMessageBox(GetText(TextId::ExitCaption), GetText(TextId::ExitQuestion),
                       MessageBoxButtons::YesNo, [self](MessageBoxResult result) {
                         const auto alive = self.lock();
                         if (alive && result == MessageBoxResult::Yes) (*alive)->CloseAndExit();
                       });
}

void MainWindowViewModel::MinimizeButtonCommand() {
  if (exitRequested_) return;
  view_.Minimize();
}

void MainWindowViewModel::SettingsButtonCommand() { OpenSettings(); }

void MainWindowViewModel::RepairButtonCommand() {
  if (exitRequested_) return;
  // Without update.ini the next launcher knows no installed commit and verifies every file.
  std::error_code error;
  std::filesystem::remove(ini_.updateIni().path(), error);
  if (services_.RelaunchLauncher()) CloseAndExit();
}

void MainWindowViewModel::WebSiteButtonCommand() { OpenAddress(settings_.webSiteAddress); }

void MainWindowViewModel::SupportButtonCommand() {
  OpenAddress(settings_.webSiteAddress + "/support");
}

void MainWindowViewModel::SocialButtonCommand(const std::optional<std::string>& parameter) {
  if (!parameter) return;
  for (const auto& [name, path] : kSocialPages) {
    if (*parameter == name) {
      OpenAddress(settings_.socialSiteAddress + std::string(path));
      return;
    }
  }
}

void MainWindowViewModel::PlayGameButtonCommand() {
  if (exitRequested_) return;
  if (pipelineState_ != PipelineState::Ready) {
    playOutcome_ = PlayOutcome::NotReady;
    ShowError(TextId::NotReadyCaption, TextId::NotReadyText);
    return;
  }
  const ServiceStatus status = services_.CheckServiceStatus(CurrentLanguage());
  if (status.maintenance) {
    playOutcome_ = PlayOutcome::Maintenance;
    view_.ShowMessageBox(GetText(TextId::MaintenanceCaption), status.message, MessageBoxButtons::Ok,
                         {});
    return;
  }
  if (services_.LaunchGame()) {
    playOutcome_ = PlayOutcome::Started;
    CloseAndExit();
  } else {
    playOutcome_ = PlayOutcome::StartFailed;
    ShowError(TextId::StartFailedCaption, TextId::StartFailedText);
  }
}

void MainWindowViewModel::SettingsApplyButtonCommand() { ApplySettings(); }

void MainWindowViewModel::SettingsCancelButtonCommand() { CancelSettings(); }

void MainWindowViewModel::LanguageComboBoxChanged() { PreviewLanguage(); }

void MainWindowViewModel::OpenAddress(const std::string& address) {
  if (exitRequested_) return;
  system_.OpenWebAddress(address);
}

void MainWindowViewModel::ShowError(TextId caption, TextId text) {
  view_.ShowMessageBox(GetText(caption), GetText(text), MessageBoxButtons::Ok, {});
}

void MainWindowViewModel::CloseAndExit() {
  if (exitRequested_) return;
  // The front end may end the process only once its loop unwinds: nothing may run after this,
  // or a second Play could start the game twice.
  exitRequested_ = true;
  view_.Close();
  view_.ExitProcess(0);
}

// ---- Settings panel ----

void MainWindowViewModel::NotifyPropertyChanged(std::string_view name) {
  if (propertyChanged) propertyChanged(name);
}

void MainWindowViewModel::OpenSettings() {
  if (exitRequested_) return;
  UsernameTextBoxValue = ini_.ReadLoginId();
  NotifyPropertyChanged("UsernameTextBoxValue");

  LanguageComboBoxSelectedIndex = static_cast<int>(CurrentLanguage());
  NotifyPropertyChanged("LanguageComboBoxSelectedIndex");

  SoundCheckBoxIsChecked = gameConfig_.GetConfigValue("sound") == "true";
  NotifyPropertyChanged("SoundCheckBoxIsChecked");

  MusicCheckBoxIsChecked = gameConfig_.GetConfigValue("music") == "true";
  NotifyPropertyChanged("MusicCheckBoxIsChecked");

  VolumeLevelSliderValue = ParseLeadingInt(gameConfig_.GetConfigValue("volume_level"));
  NotifyPropertyChanged("VolumeLevelSliderValue");

  ResolutionComboBoxSelectedIndex = 0;
  const config::StoredResolution stored = ini_.ReadResolution();
  for (std::size_t i = 0; i < resolutions_.size(); ++i) {
    if (static_cast<long long>(resolutions_[i].width) == stored.width &&
        static_cast<long long>(resolutions_[i].height) == stored.height) {
      ResolutionComboBoxSelectedIndex = static_cast<int>(i);
      break;
    }
  }
  NotifyPropertyChanged("ResolutionComboBoxSelectedIndex");

  WindowModeCheckBoxIsChecked = ini_.ReadWindowMode();
  NotifyPropertyChanged("WindowModeCheckBoxIsChecked");

  ShowDownloadRateChoices(ini_.ReadMaxDownloadRate());
  NotifyPropertyChanged("DownloadRateComboBoxSelectedIndex");

  view_.SetVisible(kSettingContent, true);
}

void MainWindowViewModel::ApplySettings() {
  if (exitRequested_) return;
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
  RefreshTexts();

  view_.SetVisible(kSettingContent, false);
  // The values stay in effect for this session; the player learns they did not reach the game.
  if (!gameConfigSaved) {
    view_.ShowMessageBox(GetText(TextId::ErrorCaption), GetText(TextId::GameSettingsNotSaved),
                         MessageBoxButtons::Ok, {});
  }
}

void MainWindowViewModel::CancelSettings() {
  if (exitRequested_) return;
  LoadDisplayLanguage(gameConfig_);
  RefreshTexts();
  view_.SetVisible(kSettingContent, false);
}

void MainWindowViewModel::PreviewLanguage() {
  if (exitRequested_) return;
  SetCurrentLanguage(LanguageComboBoxSelectedIndex);
  RefreshTexts();
}

std::optional<int> MainWindowViewModel::SelectedDownloadRate() const {
  const int index = DownloadRateComboBoxSelectedIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= downloadRateChoices_.size()) {
    return std::nullopt;
  }
  return downloadRateChoices_[static_cast<std::size_t>(index)];
}

// The combo box's items are rebuilt with the selection on `selectedKilobytesPerSecond`, which
// is added to the steps when it is none of them. The caller announces the selection.
void MainWindowViewModel::ShowDownloadRateChoices(int selectedKilobytesPerSecond) {
  downloadRateChoices_.assign(std::begin(kDownloadRateSteps), std::end(kDownloadRateSteps));
  const auto at = std::lower_bound(downloadRateChoices_.begin(), downloadRateChoices_.end(),
                                   selectedKilobytesPerSecond);
  const int selected = static_cast<int>(at - downloadRateChoices_.begin());
  if (at == downloadRateChoices_.end() || *at != selectedKilobytesPerSecond) {
    downloadRateChoices_.insert(at, selectedKilobytesPerSecond);
  }
  view_.ClearComboItems(kDownloadRateComboBox);
  for (std::size_t i = 0; i < downloadRateChoices_.size(); ++i) {
    const int rate = downloadRateChoices_[i];
    if (rate == 0) {
      view_.AddComboItem(kDownloadRateComboBox, GetText(TextId::NoDownloadRateLimit));
    } else if (rate % 1024 == 0) {
      view_.AddComboItem(kDownloadRateComboBox, std::to_string(rate / 1024) + " MB/s");
    } else {
      view_.AddComboItem(kDownloadRateComboBox, std::to_string(rate) + " KB/s");
    }
  }
  DownloadRateComboBoxSelectedIndex = selected;
}

void MainWindowViewModel::BuildResolutionList() {
  const DisplaySize current = services_.CurrentDisplayMode();
  for (const DisplaySize& mode : services_.DisplayModes()) {
    const std::uint32_t w = mode.width;
    const std::uint32_t h = mode.height;
    if (w < 800 && h < 600) continue;
    if (w > current.width || h > current.height || h == 0) continue;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    bool wide;
    if (aspect >= 1.33f && aspect <= 1.3334f) {
      wide = false;
    } else if (aspect >= 1.77f && aspect <= 1.7787f) {
      wide = true;
    } else {
      continue;
    }
    bool known = false;
    for (const ResolutionEntry& entry : resolutions_) {
      known = known || (entry.width == w && entry.height == h);
    }
    if (!known) resolutions_.push_back({w, h, aspect, wide});
  }
}

void MainWindowViewModel::StoreDefaultResolution() {
  const config::StoredResolution stored = ini_.ReadResolution();
  if (stored.width != -1 && stored.height != -1) return;
  if (resolutions_.empty()) return;

  const DisplaySize screen = services_.ScreenSize();
  const bool landscape = screen.width > screen.height;
  const std::uint32_t limit = landscape ? screen.height : screen.width;

  std::size_t chosen = 0;
  for (std::size_t i = resolutions_.size() - 1; i >= 1; --i) {
    const ResolutionEntry& entry = resolutions_[i];
    if (landscape) {
      if (entry.height < limit) {
        chosen = i;
        break;
      }
    } else if (entry.width <= limit) {
      chosen = entry.width == limit ? i - 1 : 0;
      break;
    }
  }

  const ResolutionEntry& entry = resolutions_[chosen];
  ini_.WriteResolution(static_cast<int>(entry.width), static_cast<int>(entry.height));
}

}  // namespace GameLauncher
