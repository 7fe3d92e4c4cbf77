#pragma once

// The main window's view model: it runs the launch pipeline, implements the window's commands,
// holds the settings panel and puts the window's captions into the current language. It knows
// the window only as a MainView and the subsystems only as PipelineServices, so it runs the same
// under the Qt window, the console and tests.
//
// Single-threaded: the front end calls Tick once per frame and every command on the UI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "platform/system.h"
#include "ui/launch_pipeline.h"
#include "ui/main_view.h"
#include "ui/pipeline_services.h"
#include "ui/screen_state.h"
#include "ui/settings_panel.h"
#include "ui/text_table.h"
#include "update/update_progress.h"

namespace GameLauncher {

// What the last press of Play did.
enum class PlayOutcome : std::uint8_t {
  None,         // not pressed yet
  NotReady,     // the pipeline had not reached Ready
  Maintenance,  // the service status refused the start
  StartFailed,  // the game client could not be started
  Started,      // the game client runs; the launcher ends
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
  // After a failed update: a new launcher process, update.ini left as it is.
  void RetryButtonCommand();
  // While files download: pauses the download, or resumes a paused one.
  void PauseButtonCommand();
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

  // The download's pause for front ends that say which they want (the console's commands); each
  // is true when the download is in that state afterwards. Only while files download.
  bool PauseDownload();
  bool ResumeDownload();
  bool downloadPaused() const { return pipeline_.downloadPaused(); }

  // What the window shows.
  const ScreenState& screen() const { return screen_.state(); }

  PipelineState pipelineState() const { return pipeline_.state(); }
  // The update state the window shows; while the pipeline is updating it names what the status
  // line says.
  update::UpdateState updateState() const { return pipeline_.updateState(); }
  UpdateOutcome updateOutcome() const { return pipeline_.updateOutcome(); }
  PlayOutcome playOutcome() const { return playOutcome_; }

  // The values bound to the settings panel's controls.
  SettingsPanel& settingsPanel() { return settingsPanel_; }
  const SettingsPanel& settingsPanel() const { return settingsPanel_; }

 private:
  void OpenAddress(const std::string& address);
  void ShowError(TextId caption, TextId text);
  void CloseAndExit();

  MainView& view_;
  PipelineServices& services_;
  platform::System& system_;
  config::LauncherIni& ini_;
  const MainWindowSettings settings_;

  PlayOutcome playOutcome_ = PlayOutcome::None;
  bool exitRequested_ = false;
  Screen screen_;  // before the pipeline and the panel, which write it
  LaunchPipeline pipeline_;
  SettingsPanel settingsPanel_;

  // Message box callbacks hold a weak reference: one answered after the view model is gone
  // finds it expired and does nothing.
  std::shared_ptr<MainWindowViewModel*> self_;
};

}  // namespace GameLauncher
