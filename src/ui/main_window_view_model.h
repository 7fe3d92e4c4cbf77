#pragma once

// The main window's view model: it conducts the launch pipeline (update, prerequisites, routes,
// ready), writes the window's status lines, implements the window's commands and holds the
// values of the settings panel. It knows the window only as a MainView and the subsystems only
// as PipelineServices, so it runs the same under the Qt window, the console and tests.
//
// Single-threaded: the front end calls Tick once per frame and every command on the UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "platform/system.h"
#include "ui/main_view.h"
#include "ui/pipeline_services.h"
#include "ui/text_format.h"
#include "update/update_progress.h"

namespace GameLauncher {

enum class PipelineState : std::uint8_t {
  StartingUpdate = 0,
  Updating = 1,
  VerifyingDependencies = 2,
  ComputingRoutes = 3,
  Ready = 4,
};

// How the content update ended, as far as the pipeline is concerned.
enum class UpdateOutcome : std::uint8_t {
  Pending,           // still running
  Finished,          // the game files are current; the pipeline went on
  Failed,            // the update stopped with an error; the pipeline stays here
  LauncherOutdated,  // a new launcher was installed but could not be started
};

// What the last press of Play did.
enum class PlayOutcome : std::uint8_t {
  None,         // not pressed yet
  NotReady,     // the pipeline had not reached Ready
  Maintenance,  // the service status refused the start
  StartFailed,  // the game client could not be started
  Started,      // the game client runs; the launcher ends
};

// One display mode the settings panel offers.
struct ResolutionEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 0;
  bool wide = false;  // 16:9; otherwise 4:3
};

struct MainWindowSettings {
  std::string webSiteAddress;     // the site's root page, no trailing slash
  std::string socialSiteAddress;  // the base the social pages' paths are appended to
};

class MainWindowViewModel {
 public:
  // Everything passed by reference must outlive the view model. Builds the resolution list,
  // stores a default resolution on a first run and puts the window into its initial state.
  MainWindowViewModel(MainView& view, PipelineServices& services, platform::System& system,
                      config::LauncherIni& ini, config::GameConfig& gameConfig,
                      MainWindowSettings settings,
                      base::MillisecondClock clock = base::SteadyMilliseconds);
  MainWindowViewModel(const MainWindowViewModel&) = delete;
  MainWindowViewModel& operator=(const MainWindowViewModel&) = delete;

  // One step of the pipeline; once per rendered frame.
  void Tick();

  // Re-applies every caption and the state's status line in the current language.
  void RefreshTexts();

  // The window's commands.
  void CloseButtonCommand();
  void MinimizeButtonCommand();
  void SettingsButtonCommand();
  void RepairButtonCommand();
  void WebSiteButtonCommand();
  void SupportButtonCommand();
  // `parameter` is the button's string parameter; nothing for a null or non-string one.
  void SocialButtonCommand(const std::optional<std::string>& parameter);
  void PlayGameButtonCommand();
  void SettingsApplyButtonCommand();
  void SettingsCancelButtonCommand();
  void LanguageComboBoxChanged();

  // The settings panel.
  void OpenSettings();     // loads every value from the stores, then shows the panel
  void ApplySettings();    // writes every value, adopts the language, hides the panel
  void CancelSettings();   // restores the stored language, hides the panel
  void PreviewLanguage();  // shows the selected language without storing it

  PipelineState pipelineState() const { return pipelineState_; }
  // The update state the window shows; while the pipeline is updating it names what the status
  // line says.
  update::UpdateState updateState() const { return lastShownState_; }
  UpdateOutcome updateOutcome() const { return updateOutcome_; }
  PlayOutcome playOutcome() const { return playOutcome_; }
  const std::vector<ResolutionEntry>& resolutions() const { return resolutions_; }
  // The download speed limits the settings panel offers, in KB/s, ascending; 0 is no limit.
  const std::vector<int>& downloadRateChoices() const { return downloadRateChoices_; }

  // Values bound to the settings panel. The front end reads and writes them directly; the view
  // model raises propertyChanged with the name when it changes one itself.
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

  std::function<void(std::string_view propertyName)> propertyChanged;

 private:
  void StartStep();
  void UpdateStep();
  void DependencyStep();
  void RouteStep();
  void EnterVerifyingDependencies();
  void EnterComputingRoutes();

  void ShowVersionLine();
  void ShowNotEnoughSpace(const update::SpaceShortage& space);
  void ShowScanning(const UpdateSnapshot& progress);
  void ShowDownloading(const UpdateSnapshot& progress);
  void SetStatusLine(std::string_view text);

  void BuildResolutionList();
  void ShowDownloadRateChoices(int selectedKilobytesPerSecond);
  // Nothing when the front end left the selection out of range.
  std::optional<int> SelectedDownloadRate() const;
  void StoreDefaultResolution();

  void OpenAddress(const std::string& address);
  void ShowError(TextId caption, TextId text);
  void CloseAndExit();
  void NotifyPropertyChanged(std::string_view name);

  MainView& view_;
  PipelineServices& services_;
  platform::System& system_;
  config::LauncherIni& ini_;
  config::GameConfig& gameConfig_;
  const MainWindowSettings settings_;
  const base::MillisecondClock clock_;

  PipelineState pipelineState_ = PipelineState::StartingUpdate;
  update::UpdateState lastShownState_ = update::UpdateState::Idle;
  UpdateOutcome updateOutcome_ = UpdateOutcome::Pending;
  PlayOutcome playOutcome_ = PlayOutcome::None;
  std::string shownVersion_;  // the version the version line names
  bool windows7_ = false;
  std::uint64_t nextDependencyCheck_ = 0;
  bool exitRequested_ = false;
  std::vector<ResolutionEntry> resolutions_;
  std::vector<int> downloadRateChoices_;
  TransferLine transferLine_;

  // Message box callbacks hold a weak reference: one answered after the view model is gone
  // finds it expired and does nothing.
  std::shared_ptr<MainWindowViewModel*> self_;
};

}  // namespace GameLauncher
