#pragma once

// The subsystems the main window's view model drives through the launch pipeline: the content
// update, the prerequisites, the routes, the game launch and the display. The shell adapts the
// real ones; tests give simple substitutes. Every call is made on the UI thread and, apart from
// StartRouteCalculation and CheckServiceStatus, returns quickly: the work runs on the
// subsystems' own threads and the view model polls.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/text_table.h"
#include "update/transfer_stats.h"
#include "update/update_progress.h"

namespace GameLauncher {

// One reading of the update worker's progress.
struct UpdateSnapshot {
  update::UpdateState state = update::UpdateState::Idle;
  std::uint32_t filesTotal = 0;
  std::uint32_t filesScanned = 0;
  std::uint64_t bytesToDownload = 0;
  std::uint64_t bytesDownloaded = 0;
  std::uint32_t downloadPass = 0;       // the pass under way, 1 for the first; 0 before it
  std::uint32_t downloadPassLimit = 0;  // the passes a run makes at most
  // A transfer waits to try again because its host cannot be reached: the documents' host while
  // checking, the blobs' while downloading.
  bool hostUnreachable = false;
  // The worker writes the head version while the state is CheckingVersion: leave it empty until
  // the state read is past that.
  std::string headVersion;
  std::string localVersion;
  bool launcherReplaced = false;  // meaningful once the state is Finished
  // Meaningful once the state is Failed.
  update::FailureKind failure = update::FailureKind::None;
  update::SpaceShortage space;  // with FailureKind::NotEnoughSpace
};

struct ServiceStatus {
  bool maintenance = false;  // the game must not start now
  std::string message;       // the service's explanation, in the language asked for
};

struct DisplaySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The primary display as a window toolkit reports it.
struct DisplayInfo {
  DisplaySize current;
  std::vector<DisplaySize> modes;
  DisplaySize screen;
};

class PipelineServices {
 public:
  virtual ~PipelineServices() = default;

  // Content update. StartUpdate starts the worker and returns; it is called once.
  virtual void StartUpdate() = 0;
  virtual UpdateSnapshot ReadUpdateProgress() = 0;
  // Speed and time left of the running download, sampled now.
  virtual update::TransferFigures SampleTransfer() = 0;
  // Starts a new launcher process; false when none was started.
  virtual bool RelaunchLauncher() = 0;
  // The limit on every download together, in bytes per second (0: none); transfers under way
  // follow a change within a second.
  virtual void SetDownloadRateLimit(std::uint64_t bytesPerSecond) = 0;
  // The player's pause: every blob transfer holds where it is until it is lifted, and the time
  // between counts toward no retry and no speed.
  virtual void SetDownloadPaused(bool paused) = 0;

  // Prerequisites. The hotfix calls are made only on Windows 7.
  virtual bool IsWindows7() = 0;
  virtual void RegisterAndStartHotfix() = 0;
  virtual bool HotfixesAllInstalled() = 0;
  virtual void DeleteHotfixDownloadsAndStop() = 0;
  // False when the runtime installer could not be started.
  virtual bool EnsureVcRuntime() = 0;
  // Hides the UI toolkit's libraries in the game directory where the system has such a notion.
  virtual void HideUiLibraries() = 0;

  // Routes. StartRouteCalculation asks the route service (blocking) and starts the route tests;
  // UpdateRoutes is true once the ranked routes are final.
  virtual void StartRouteCalculation() = 0;
  virtual bool UpdateRoutes() = 0;
  // The identifiers of the measured routes in rank order, one per identifier, unreachable ones
  // left out: the choices of the preferred route, 1 being the first.
  virtual std::vector<std::string> DistinctRouteIdentifiers() = 0;

  // Game launch. CheckServiceStatus asks the status host (blocking).
  virtual ServiceStatus CheckServiceStatus(TextLanguage language) = 0;
  // True when the game client was started.
  virtual bool LaunchGame() = 0;

  // Display. The current mode of the primary display, every mode it offers (in the system's
  // order, duplicates included) and the screen size.
  virtual DisplaySize CurrentDisplayMode() = 0;
  virtual std::vector<DisplaySize> DisplayModes() = 0;
  virtual DisplaySize ScreenSize() = 0;
};

}  // namespace GameLauncher
