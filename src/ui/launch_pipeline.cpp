#include "ui/launch_pipeline.h"

#include <algorithm>
#include <utility>

#include "ui/text_table.h"

namespace GameLauncher {
namespace {

using update::UpdateState;

// In milliseconds, the unit of the clock it is added to.
constexpr std::uint64_t kDependencyCheckInterval = 1000;

void SetBar(ScreenState& shown, double percent) {
  shown.progressPercent = percent;
  ++shown.progressUpdates;
}

// The stage of a status line written while the update runs.
ScreenStage UpdateStage(UpdateState state, bool paused) {
  switch (state) {
    case UpdateState::Idle:
    case UpdateState::CheckingVersion:
    case UpdateState::BuildingWorkList:
      break;
    case UpdateState::Scanning:
      return ScreenStage::Scanning;
    case UpdateState::Downloading:
      return paused ? ScreenStage::Paused : ScreenStage::Downloading;
    case UpdateState::Finished:
      return ScreenStage::UpdateFinished;
    case UpdateState::Failed:
      return ScreenStage::UpdateFailed;
    case UpdateState::Stopped:
      return ScreenStage::UpdateStopped;
  }
  return ScreenStage::CheckingVersion;
}

}  // namespace

LaunchPipeline::LaunchPipeline(MainView& view, Screen& screen, PipelineServices& services,
                               base::MillisecondClock clock, std::function<void()> closeAndExit)
    : view_(view),
      screen_(screen),
      services_(services),
      clock_(std::move(clock)),
      closeAndExit_(std::move(closeAndExit)) {
  // The rest of the pipeline's part starts as a new screen state has it: no lines, Play off.
  ShowPauseButton();
}

void LaunchPipeline::Tick() {
  switch (state_) {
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

void LaunchPipeline::StartStep() {
  services_.StartUpdate();
  // Leaving the state here is what makes the update start only once.
  state_ = PipelineState::Updating;
  view_.BringToFront();
}

void LaunchPipeline::UpdateStep() {
  const UpdateSnapshot progress = services_.ReadUpdateProgress();
  const UpdateState state = progress.state;

  if (state != lastShownState_) {
    // Only a download pauses; one that ends (the last piece was in, or a stop) lets the pause go.
    if (lastShownState_ == UpdateState::Downloading) {
      if (paused_) services_.SetDownloadPaused(false);
      paused_ = false;
      ShowPauseButton();
    }
    lastShownState_ = state;
    screen_.Change([&](ScreenState& shown) {
      shown.pauseVisible = state == UpdateState::Downloading;
      // The bar's numbers are only those of scanning and downloading.
      if (state != UpdateState::Scanning && state != UpdateState::Downloading) {
        shown.transfer.reset();
      }
    });
    const bool headKnown = state > UpdateState::CheckingVersion && !progress.headVersion.empty();
    shownVersion_ = headKnown ? progress.headVersion : progress.localVersion;
    ShowVersionLine();

    switch (state) {
      case UpdateState::Idle:
      case UpdateState::CheckingVersion:
      case UpdateState::BuildingWorkList:
        unreachableShown_ = false;
        SetStatusLine(GetText(TextId::CheckingVersion));
        break;
      case UpdateState::Scanning:
      case UpdateState::Downloading:
        break;
      case UpdateState::Finished:
        ShowTaskbar({});
        SetStatusLine(Format(GetText(TextId::UpdateFinished), progress.headVersion.c_str()));
        screen_.Change([](ScreenState& shown) {
          shown.statisticLine.clear();
          SetBar(shown, 100);
        });
        if (progress.launcherReplaced) {
          // Without a new launcher the pipeline stays here: this copy is outdated.
          if (services_.RelaunchLauncher()) {
            updateOutcome_ = UpdateOutcome::Finished;
            closeAndExit_();
          } else {
            updateOutcome_ = UpdateOutcome::LauncherOutdated;
          }
        } else {
          updateOutcome_ = UpdateOutcome::Finished;
          EnterVerifyingDependencies();
        }
        return;
      case UpdateState::Failed:
        // The button keeps the download's last progress, now as an error.
        if (taskbar_.state != platform::TaskbarState::None) {
          ShowTaskbar({platform::TaskbarState::Error, taskbar_.permille});
        }
        updateOutcome_ = UpdateOutcome::Failed;
        if (progress.failure == update::FailureKind::NotEnoughSpace) {
          ShowNotEnoughSpace(progress.space);
        } else {
          SetStatusLine(GetText(TextId::UpdateFailed));
        }
        // A server that was away for a while needs only a new start, not a restart of the
        // system.
        screen_.Change([](ScreenState& shown) { shown.retryVisible = true; });
        return;
      case UpdateState::Stopped:
        // Only a launcher on its way out stops its update.
        ShowTaskbar({});
        return;
    }
  }

  if (state == UpdateState::CheckingVersion) {
    ShowCheckingVersion(progress);
  } else if (state == UpdateState::Scanning) {
    ShowScanning(progress);
  } else if (state == UpdateState::Downloading) {
    ShowDownloading(progress);
  }
}

void LaunchPipeline::ShowCheckingVersion(const UpdateSnapshot& progress) {
  if (progress.hostUnreachable == unreachableShown_) return;
  unreachableShown_ = progress.hostUnreachable;
  SetStatusLine(
      GetText(unreachableShown_ ? TextId::UpdateServerUnreachable : TextId::CheckingVersion));
}

void LaunchPipeline::ShowNotEnoughSpace(const update::SpaceShortage& space) {
  SetStatusLine(GetText(TextId::NotEnoughSpaceCaption));
  // Rounded apart, so that the two figures never read the same.
  const std::string needed = DiskAmount(space.needed, Rounding::Up);
  const std::string available = DiskAmount(space.available, Rounding::Down);
  view_.ShowMessageBox(
      GetText(TextId::NotEnoughSpaceCaption),
      Format(GetText(TextId::NotEnoughSpaceText), needed.c_str(), available.c_str()),
      MessageBoxButtons::Ok, {});
}

void LaunchPipeline::ShowVersionLine() {
  // A fresh installation has no version yet: no line rather than a "Version" with nothing after.
  const std::string line =
      shownVersion_.empty() ? "" : Format(GetText(TextId::VersionLine), shownVersion_.c_str());
  screen_.Change([&](ScreenState& shown) { shown.versionLine = line; });
}

void LaunchPipeline::ShowScanning(const UpdateSnapshot& progress) {
  const float percent = progress.filesTotal == 0
                            ? 0.0f
                            : static_cast<float>(progress.filesScanned) /
                                  static_cast<float>(progress.filesTotal) * 100.0f;
  screen_.Change([&](ScreenState& shown) {
    SetBar(shown, percent);
    shown.transfer = TransferNumbers{progress.bytesDownloaded, progress.bytesToDownload, {}, {}};
  });
  SetStatusLine(Format(GetText(TextId::ScanningFiles), static_cast<double>(percent)));
}

void LaunchPipeline::ShowDownloading(const UpdateSnapshot& progress) {
  const double percent = progress.bytesToDownload == 0
                             ? 0.0
                             : static_cast<double>(progress.bytesDownloaded) /
                                   static_cast<double>(progress.bytesToDownload) * 100.0;
  if (paused_) {
    SetStatusLine(Format(GetText(TextId::UpdatePaused), percent));
  } else if (progress.hostUnreachable) {
    // While the blob host is away the passes are retried: say so, rather than a speed of nothing.
    SetStatusLine(Format(GetText(TextId::DownloadServerUnreachable),
                         static_cast<int>(std::max<std::uint32_t>(progress.downloadPass, 1)),
                         static_cast<int>(progress.downloadPassLimit)));
  } else {
    SetStatusLine(Format(GetText(TextId::UpdatingFiles), percent));
  }

  const ScaledAmount done = ScaleBytes(static_cast<double>(progress.bytesDownloaded));
  const ScaledAmount total = ScaleBytes(static_cast<double>(progress.bytesToDownload));
  // Sampled on every tick, so that the speed afterwards counts from now.
  const update::TransferFigures figures = services_.SampleTransfer();
  const std::string stats = transferLine_.Text(figures);
  // Paused or waiting for the host, the amounts stay; a speed of nothing is not shown.
  const std::string statistic =
      paused_ || progress.hostUnreachable
          ? Format("%.02f%s/%.02f%s", done.value, done.unit, total.value, total.unit)
          : Format("%.02f%s/%.02f%s - %s", done.value, done.unit, total.value, total.unit,
                   stats.c_str());
  screen_.Change([&](ScreenState& shown) {
    shown.statisticLine = statistic;
    SetBar(shown, percent);
    shown.transfer = TransferNumbers{progress.bytesDownloaded, progress.bytesToDownload,
                                     figures.bytesPerSecond, figures.secondsLeft};
  });
  ShowTaskbar({paused_ ? platform::TaskbarState::Paused : platform::TaskbarState::Progress,
               static_cast<std::uint32_t>(std::clamp(percent * 10.0, 0.0, 1000.0))});
}

void LaunchPipeline::ShowTaskbar(platform::TaskbarProgress progress) {
  if (progress == taskbar_) return;
  taskbar_ = progress;
  view_.ShowTaskbarProgress(progress);
}

bool LaunchPipeline::SetDownloadPaused(bool paused) {
  if (state_ != PipelineState::Updating || lastShownState_ != UpdateState::Downloading) {
    return false;
  }
  if (paused != paused_) {
    paused_ = paused;
    services_.SetDownloadPaused(paused);
    ShowPauseButton();
  }
  // The status line says so at once, not a frame later.
  ShowDownloading(services_.ReadUpdateProgress());
  return true;
}

// The control names what it does next: its name is read by screen readers and its hint shown.
void LaunchPipeline::ShowPauseButton() {
  const char* action = GetText(paused_ ? TextId::ResumeButton : TextId::PauseButton);
  screen_.Change([&](ScreenState& shown) {
    shown.pauseAction = action;
    shown.paused = paused_;
  });
}

void LaunchPipeline::SetStatusLine(std::string_view text) {
  // The stage goes with its line, so that a front end reading both sees one stage.
  ScreenStage stage = UpdateStage(lastShownState_, paused_);
  switch (state_) {
    case PipelineState::StartingUpdate:
    case PipelineState::Updating:
      break;
    case PipelineState::VerifyingDependencies:
      stage = ScreenStage::VerifyingDependencies;
      break;
    case PipelineState::ComputingRoutes:
      stage = ScreenStage::ComputingRoutes;
      break;
    case PipelineState::Ready:
      stage = ScreenStage::Ready;
      break;
  }
  screen_.Change([&](ScreenState& shown) {
    shown.statusLine = text;
    shown.stage = stage;
  });
}

void LaunchPipeline::EnterVerifyingDependencies() {
  state_ = PipelineState::VerifyingDependencies;
  SetStatusLine(GetText(TextId::VerifyingDependencies));
  // Asked once and kept, because DependencyStep needs the same answer to decide whether there are
  // hotfixes to wait for.
  windows7_ = services_.IsWindows7();
  if (windows7_) services_.RegisterAndStartHotfix();
  // A runtime that could not be installed is reported, but the game may still run.
  if (!services_.EnsureVcRuntime()) {
    view_.ShowMessageBox(GetText(TextId::ErrorCaption), GetText(TextId::VcRuntimeX86Failed),
                         MessageBoxButtons::Ok, {});
  }
}

void LaunchPipeline::DependencyStep() {
  // Stands before the time check, so it runs on every tick of this stage and not just once per
  // interval.
  services_.HideUiLibraries();

  // The hotfix query is costly: at most once a second, the first time at once.
  const std::uint64_t now = clock_();
  if (now < nextDependencyCheck_) return;
  // The limit starts at 0, which lets the first check through. A check at 5000 sets it to 6000: a
  // tick at 5999 returns early, one at 6000 checks again.
  nextDependencyCheck_ = now + kDependencyCheckInterval;

  if (windows7_) {
    // Returning here keeps the stage and the downloads until every hotfix is reported installed;
    // cleaning up comes only after that. Other systems pass on at their first check.
    if (!services_.HotfixesAllInstalled()) return;
    services_.DeleteHotfixDownloadsAndStop();
  }
  EnterComputingRoutes();
}

void LaunchPipeline::EnterComputingRoutes() {
  // The state changes with its status line, so that a front end reading both sees one stage.
  state_ = PipelineState::ComputingRoutes;
  SetStatusLine(GetText(TextId::ComputingRoutes));
  // Its result does not matter: a failed request ends as a finished calculation without routes.
  services_.StartRouteCalculation();
}

void LaunchPipeline::RouteStep() {
  if (!services_.UpdateRoutes()) return;
  state_ = PipelineState::Ready;
  SetStatusLine(GetText(TextId::Ready));
  screen_.Change([](ScreenState& shown) { shown.playEnabled = true; });
}

void LaunchPipeline::RefreshTexts() {
  if (lastShownState_ != UpdateState::Idle) ShowVersionLine();
  ShowPauseButton();

  // While updating, the update step rewrites the line on its next change or progress tick; the
  // wait for the document host has no such tick.
  switch (state_) {
    case PipelineState::StartingUpdate:
      break;
    case PipelineState::Updating:
      if (lastShownState_ == UpdateState::CheckingVersion && unreachableShown_) {
        SetStatusLine(GetText(TextId::UpdateServerUnreachable));
      }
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

}  // namespace GameLauncher
