/*
 * Turns the window's commands into calls on the launch pipeline, the settings panel, the
 * subsystems and the view. Ticks drive the pipeline, which writes its progress into the screen
 * state shared with the settings panel. The pipeline and the panel reach back through callbacks
 * given to them at construction, one to end the launcher and one to redo the texts. The ways out,
 * such as a started game, a relaunch or a confirmed close, meet in CloseAndExit. Its flag then
 * stops further ticks and turns later commands away.
 */
#include "ui/main_window_view_model.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace GameLauncher {
namespace {

using update::UpdateState;

// The window's fixed texts in the current language.
ScreenCaptions CurrentCaptions() {
  ScreenCaptions captions;
  captions.webSite = GetText(TextId::WebSiteButton);
  captions.support = GetText(TextId::SupportButton);
  captions.play = GetText(TextId::PlayButton);
  captions.retry = GetText(TextId::RetryButton);
  captions.username = GetText(TextId::UsernameLabel);
  captions.resolution = GetText(TextId::ResolutionLabel);
  captions.language = GetText(TextId::LanguageLabel);
  captions.soundOptions = GetText(TextId::SoundOptionsLabel);
  captions.windowOptions = GetText(TextId::WindowOptionsLabel);
  captions.downloadRate = GetText(TextId::DownloadRateLabel);
  captions.volume = GetText(TextId::VolumeLabel);
  captions.audioEffects = GetText(TextId::AudioEffectsOption);
  captions.music = GetText(TextId::MusicOption);
  captions.windowedMode = GetText(TextId::WindowedModeOption);
  captions.apply = GetText(TextId::ApplyButton);
  captions.cancel = GetText(TextId::DismissButton);
  captions.repair = GetText(TextId::RepairButton);
  captions.appSettings = GetText(TextId::AppSettingsButton);
  captions.minimize = GetText(TextId::MinimizeButton);
  captions.close = GetText(TextId::CloseButton);
  // Repair's hint says more than its name: a click restarts the launcher at once.
  captions.repairHint = GetText(TextId::RepairToolTip);
  return captions;
}

// The first string is matched exactly, case included, against the button's parameter; the second
// is appended to the social site's base address.
constexpr std::pair<std::string_view, std::string_view> kSocialPages[] = {
    {"Facebook", "/facebook"}, {"Instagram", "/instagram"}, {"Tiktok", "/tiktok"},
    {"Youtube", "/youtube"},   {"Discord", "/discord"},
};

}  // namespace

// The pipeline's constructor already writes to `screen_`, so the member order in the class
// matters. The callbacks capture `this`, which ties them to this one object. The pipeline only
// stores its callback while constructing, so CloseAndExit cannot run on a half-built view model.
MainWindowViewModel::MainWindowViewModel(MainView& view, PipelineServices& services,
                                         platform::System& system, config::LauncherIni& ini,
                                         config::GameConfig& gameConfig,
                                         MainWindowSettings settings, base::MillisecondClock clock)
    : view_(view),
      services_(services),
      system_(system),
      ini_(ini),
      settings_(std::move(settings)),
      screen_(view),
      pipeline_(view, screen_, services, std::move(clock), [this] { CloseAndExit(); }),
      settingsPanel_(view, screen_, services, ini, gameConfig, [this] { RefreshTexts(); }),
      self_(std::make_shared<MainWindowViewModel*>(this)) {
  RefreshTexts();
  screen_.Publish();
}

void MainWindowViewModel::Tick() {
  if (exitRequested_) return;
  pipeline_.Tick();
}

// Captions are replaced as a whole, while the panel and the pipeline rewrite their own texts,
// because text already formatted does not follow a change of language.
void MainWindowViewModel::RefreshTexts() {
  screen_.Change([](ScreenState& shown) { shown.captions = CurrentCaptions(); });
  settingsPanel_.RefreshTexts();
  pipeline_.RefreshTexts();
}

// ---- Commands ----

void MainWindowViewModel::CloseButtonCommand() {
  if (exitRequested_) return;
  // Before the first tick no update has been started, so closing needs no question. After that the
  // test relies on the order of the UpdateState enumerators: one declared before Finished counts
  // as running, while Finished itself lets the launcher close at once.
  const bool updateRunning = pipeline_.state() != PipelineState::StartingUpdate &&
                             services_.ReadUpdateProgress().state < UpdateState::Finished;
  if (!updateRunning) {
    CloseAndExit();
    return;
  }
  std::weak_ptr<MainWindowViewModel*> self = self_;
  view_.ShowMessageBox(GetText(TextId::ExitCaption), GetText(TextId::ExitQuestion),
                       MessageBoxButtons::YesNo, [self](MessageBoxResult result) {
                         // Ticks go on while the question is open, so the launcher may already be
                         // exiting when Yes arrives; CloseAndExit then returns at its own check.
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
  // The error code overload keeps a missing or locked file from throwing; the result is not looked
  // at and the relaunch goes ahead either way.
  std::filesystem::remove(ini_.updateIni().path(), error);
  if (services_.RelaunchLauncher()) CloseAndExit();
}

void MainWindowViewModel::RetryButtonCommand() {
  // A pending update, a finished one and an outdated launcher are all turned away here; only
  // Failed passes.
  if (exitRequested_ || pipeline_.updateOutcome() != UpdateOutcome::Failed) return;
  // The next launcher starts the update afresh from the commit update.ini names.
  if (services_.RelaunchLauncher()) CloseAndExit();
}

void MainWindowViewModel::PauseButtonCommand() {
  // When nothing is downloading the pipeline reports no pause, so a press ends up in
  // PauseDownload, which changes nothing and returns false.
  if (pipeline_.downloadPaused()) {
    ResumeDownload();
  } else {
    PauseDownload();
  }
}

bool MainWindowViewModel::PauseDownload() {
  return !exitRequested_ && pipeline_.SetDownloadPaused(true);
}

bool MainWindowViewModel::ResumeDownload() {
  return !exitRequested_ && pipeline_.SetDownloadPaused(false);
}

void MainWindowViewModel::WebSiteButtonCommand() { OpenAddress(settings_.webSiteAddress); }

void MainWindowViewModel::SupportButtonCommand() {
  OpenAddress(settings_.webSiteAddress + "/support");
}

void MainWindowViewModel::SocialButtonCommand(const std::optional<std::string>& parameter) {
  // A name missing from the table falls out of the loop below and opens nothing.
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
  // Readiness is checked first, so the blocking status request is made only when a start is
  // otherwise possible.
  if (pipeline_.state() != PipelineState::Ready) {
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
  // The launcher ends only once the game client has started; after a failure the window stays and
  // Play can be pressed again.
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

// The site, support and social commands all open their pages through here, so this one check
// covers them after an exit request.
void MainWindowViewModel::OpenAddress(const std::string& address) {
  if (exitRequested_) return;
  system_.OpenWebAddress(address);
}

void MainWindowViewModel::ShowError(TextId caption, TextId text) {
  view_.ShowMessageBox(GetText(caption), GetText(text), MessageBoxButtons::Ok, {});
}

// Several paths can ask for the exit, even one after another; the check lets only the first reach
// the view.
void MainWindowViewModel::CloseAndExit() {
  if (exitRequested_) return;
  // The front end may end the process only once its loop unwinds: nothing may run after this,
  // or a second Play could start the game twice.
  exitRequested_ = true;
  view_.Close();
  view_.ExitProcess(0);
}

// ---- Settings panel ----

void MainWindowViewModel::OpenSettings() {
  if (exitRequested_) return;
  settingsPanel_.Open();
}

void MainWindowViewModel::ApplySettings() {
  if (exitRequested_) return;
  settingsPanel_.Apply();
}

void MainWindowViewModel::CancelSettings() {
  if (exitRequested_) return;
  settingsPanel_.Cancel();
}

void MainWindowViewModel::PreviewLanguage() {
  if (exitRequested_) return;
  settingsPanel_.PreviewLanguage();
}

}  // namespace GameLauncher
