#pragma once

// What the main window shows, as one value. The launch pipeline, the settings panel and the view
// model write it; every front end draws the same value: the Qt window binds its controls to it,
// the console prints from it. Texts are UTF-8, in the current language.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace GameLauncher {

class MainView;

// The stage the status line speaks of.
enum class ScreenStage : std::uint8_t {
  CheckingVersion,
  Scanning,
  Downloading,
  Paused,  // downloading, held by the player
  UpdateFinished,
  UpdateFailed,
  UpdateStopped,
  VerifyingDependencies,
  ComputingRoutes,
  Ready,
};

// The numbers behind the progress bar while files are scanned or downloaded.
struct TransferNumbers {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::optional<double> bytesPerSecond;  // while downloading
  std::optional<double> secondsLeft;     // while downloading, once there is an estimate

  bool operator==(const TransferNumbers&) const = default;
};

// The window's fixed texts.
struct ScreenCaptions {
  std::string webSite, support, play, retry;
  // The settings panel.
  std::string username, resolution, language, soundOptions, windowOptions, downloadRate, volume;
  std::string audioEffects, music, windowedMode;  // its check boxes
  std::string apply, cancel;
  // The header's picture-only buttons: never drawn, they name the buttons for screen readers,
  // and each is the hint shown while the pointer rests on it, except Repair's, which says more.
  std::string repair, appSettings, minimize, close;
  std::string repairHint;

  bool operator==(const ScreenCaptions&) const = default;
};

struct ScreenState {
  ScreenCaptions captions;

  std::string versionLine;  // "" while no version is known: no line at all
  std::string statusLine;
  ScreenStage stage = ScreenStage::CheckingVersion;
  std::string statisticLine;   // amounts, speed and time left while downloading; "" shows none
  double progressPercent = 0;  // 0 to 100
  // Counts the times the pipeline set the bar, moved or not: a front end that prints progress
  // prints it only for a tick that set it.
  std::uint64_t progressUpdates = 0;
  std::optional<TransferNumbers> transfer;  // while scanning or downloading

  bool playEnabled = false;
  bool retryVisible = false;  // after a failed update
  bool pauseVisible = false;  // while files download
  bool paused = false;
  std::string pauseAction;  // what a press on the pause control does next: its name and hint

  bool settingsVisible = false;
  std::vector<std::string> resolutionItems;
  std::vector<std::string> downloadRateItems;

  bool operator==(const ScreenState&) const = default;
};

// The screen state and its publication: every change reaches the view at once, so that a stage
// passed within one tick is still seen, and an unchanged state is not published again.
class Screen {
 public:
  // `view` must outlive the screen.
  explicit Screen(MainView& view) : view_(view) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  const ScreenState& state() const { return state_; }

  // Applies `edit` to the state; the view is told when the result differs.
  template <typename Edit>
  void Change(Edit&& edit) {
    ScreenState next = state_;
    std::forward<Edit>(edit)(next);
    if (next == state_) return;
    state_ = std::move(next);
    Publish();
  }

  // Tells the view the state as it is, changed or not (once the view model is complete).
  void Publish();

 private:
  MainView& view_;
  ScreenState state_;
};

}  // namespace GameLauncher
