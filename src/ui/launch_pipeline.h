#pragma once

// The launch pipeline behind the main window: the content update, the prerequisites, the routes,
// then ready to play. Each tick advances it by what the subsystems report and writes the screen
// state's version line, status line and stage, transfer line, progress bar and Play button.
//
// Single-threaded, on the UI thread like the view model that holds it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "ui/main_view.h"
#include "ui/pipeline_services.h"
#include "ui/screen_state.h"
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

class LaunchPipeline {
 public:
  // `view`, `screen` and `services` must outlive the pipeline; `screen` is new. `closeAndExit`
  // ends the launcher once a new one has been started.
  LaunchPipeline(MainView& view, Screen& screen, PipelineServices& services,
                 base::MillisecondClock clock, std::function<void()> closeAndExit);
  LaunchPipeline(const LaunchPipeline&) = delete;
  LaunchPipeline& operator=(const LaunchPipeline&) = delete;

  // One step; once per rendered frame.
  void Tick();

  // Re-applies the version line and the stage's status line in the current language.
  void RefreshTexts();

  // The player's pause of the download; only while files download (false otherwise, and
  // nothing changes). A pause ends by itself when the update leaves the download.
  bool SetDownloadPaused(bool paused);
  bool downloadPaused() const { return paused_; }

  PipelineState state() const { return state_; }
  // The update state the window shows; while the pipeline is updating it names what the status
  // line says.
  update::UpdateState updateState() const { return lastShownState_; }
  UpdateOutcome updateOutcome() const { return updateOutcome_; }

 private:
  void StartStep();
  void UpdateStep();
  void DependencyStep();
  void RouteStep();
  void EnterVerifyingDependencies();
  void EnterComputingRoutes();

  void ShowVersionLine();
  void ShowNotEnoughSpace(const update::SpaceShortage& space);
  void ShowCheckingVersion(const UpdateSnapshot& progress);
  void ShowScanning(const UpdateSnapshot& progress);
  void ShowDownloading(const UpdateSnapshot& progress);
  void ShowPauseButton();
  // Tells the view only of a change: the pipeline ticks every frame.
  void ShowTaskbar(platform::TaskbarProgress progress);
  void SetStatusLine(std::string_view text);

  MainView& view_;
  Screen& screen_;
  PipelineServices& services_;
  const base::MillisecondClock clock_;
  const std::function<void()> closeAndExit_;

  PipelineState state_ = PipelineState::StartingUpdate;
  update::UpdateState lastShownState_ = update::UpdateState::Idle;
  UpdateOutcome updateOutcome_ = UpdateOutcome::Pending;
  std::string shownVersion_;       // the version the version line names; "" shows no line
  bool unreachableShown_ = false;  // the status line says the document host cannot be reached
  bool paused_ = false;
  platform::TaskbarProgress taskbar_;  // what the view was told last
  bool windows7_ = false;
  std::uint64_t nextDependencyCheck_ = 0;
  TransferLine transferLine_;
};

}  // namespace GameLauncher
