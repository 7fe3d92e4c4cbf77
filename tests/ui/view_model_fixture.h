#pragma once

// A window that records what the view model shows, subsystems that answer what the test says,
// and real config.ini / config.json files in a temporary directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/game_config.h"
#include "config/launcher_ini.h"
#include "config/launcher_paths.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "ui/main_view.h"
#include "ui/main_window_view_model.h"
#include "ui/pipeline_services.h"
#include "ui/text_table.h"

namespace ui_testing {

using GameLauncher::MessageBoxButtons;
using GameLauncher::MessageBoxResult;

class RecordingView : public GameLauncher::MainView {
 public:
  struct MessageBox {
    std::string caption;
    std::string text;
    MessageBoxButtons buttons;
    // Kept, not called: the test plays the user and decides when to answer and with which result.
    MessageBoxCallback onResult;
  };

  void ShowScreen(const GameLauncher::ScreenState& state) override {
    if (shows == 0 || state.statusLine != screen.statusLine) {
      statusHistory.push_back(state.statusLine);
    }
    if (shows == 0 || state.versionLine != screen.versionLine) {
      versionHistory.push_back(state.versionLine);
    }
    screen = state;
    ++shows;
  }
  void ShowMessageBox(std::string_view caption, std::string_view text, MessageBoxButtons buttons,
                      MessageBoxCallback onResult) override {
    boxes.push_back({std::string(caption), std::string(text), buttons, std::move(onResult)});
  }
  void ShowTaskbarProgress(const platform::TaskbarProgress& shown) override {
    taskbar.push_back(shown);
  }
  void Close() override { ++closes; }
  void Minimize() override { ++minimizes; }
  void BringToFront() override { ++broughtToFront; }
  void ExitProcess(int code) override { exitCodes.push_back(code); }

  GameLauncher::ScreenState screen;  // as published last
  int shows = 0;
  // Every status line and version line shown, in order.
  std::vector<std::string> statusHistory;
  std::vector<std::string> versionHistory;
  std::vector<MessageBox> boxes;
  std::vector<platform::TaskbarProgress> taskbar;
  int closes = 0;
  int minimizes = 0;
  int broughtToFront = 0;
  std::vector<int> exitCodes;
};

class FakeServices : public GameLauncher::PipelineServices {
 public:
  void StartUpdate() override { ++updateStarts; }
  GameLauncher::UpdateSnapshot ReadUpdateProgress() override { return update; }
  update::TransferFigures SampleTransfer() override { return transfer; }
  bool RelaunchLauncher() override {
    ++relaunches;
    return relaunchSucceeds;
  }
  void SetDownloadRateLimit(std::uint64_t bytesPerSecond) override {
    downloadRateLimits.push_back(bytesPerSecond);
  }
  void SetDownloadPaused(bool paused) override { pauses.push_back(paused); }

  bool IsWindows7() override { return windows7; }
  void RegisterAndStartHotfix() override { ++hotfixStarts; }
  bool HotfixesAllInstalled() override {
    ++hotfixChecks;
    return hotfixesInstalled;
  }
  void DeleteHotfixDownloadsAndStop() override { ++hotfixStops; }
  bool EnsureVcRuntime() override {
    ++vcRuntimeRuns;
    return vcRuntimeSucceeds;
  }
  void HideUiLibraries() override { ++uiLibraryHides; }

  void StartRouteCalculation() override { ++routeCalculations; }
  // False by default, so the model keeps getting that answer on each call until the test sets
  // routesDone.
  bool UpdateRoutes() override { return routesDone; }
  std::vector<std::string> DistinctRouteIdentifiers() override { return routeIdentifiers; }

  GameLauncher::ServiceStatus CheckServiceStatus(GameLauncher::TextLanguage language) override {
    statusLanguages.push_back(language);
    return serviceStatus;
  }
  bool LaunchGame() override {
    ++launches;
    return launchSucceeds;
  }

  GameLauncher::DisplaySize CurrentDisplayMode() override { return currentMode; }
  std::vector<GameLauncher::DisplaySize> DisplayModes() override { return modes; }
  GameLauncher::DisplaySize ScreenSize() override { return screen; }

  GameLauncher::UpdateSnapshot update;
  int updateStarts = 0;
  update::TransferFigures transfer{1536.0 * 1024, 150};
  bool relaunchSucceeds = true;
  int relaunches = 0;
  std::vector<std::uint64_t> downloadRateLimits;
  std::vector<bool> pauses;  // every SetDownloadPaused, in order

  bool windows7 = false;
  int hotfixStarts = 0;
  bool hotfixesInstalled = false;
  int hotfixChecks = 0;
  int hotfixStops = 0;
  bool vcRuntimeSucceeds = true;
  int vcRuntimeRuns = 0;
  int uiLibraryHides = 0;

  int routeCalculations = 0;
  bool routesDone = false;
  std::vector<std::string> routeIdentifiers;

  GameLauncher::ServiceStatus serviceStatus;
  std::vector<GameLauncher::TextLanguage> statusLanguages;
  bool launchSucceeds = true;
  int launches = 0;

  GameLauncher::DisplaySize currentMode{1920, 1080};
  std::vector<GameLauncher::DisplaySize> modes{{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
  GameLauncher::DisplaySize screen{1920, 1080};
};

class ViewModelTest : public ::testing::Test {
 protected:
  // Once for the whole suite is enough for the table; the language can change within a test, so it
  // is reset around each one.
  static void SetUpTestSuite() { GameLauncher::BuildTextTable(); }
  void SetUp() override { GameLauncher::SetCurrentLanguage(0); }
  void TearDown() override { GameLauncher::SetCurrentLanguage(0); }

  // Must come before FinishUpdate() or any other use of model, which is null until then. A second
  // call works like a restart of the launcher: the new model is built, the old one is destroyed
  // and references to it become invalid, while the configuration, counters and recorded output
  // remain.
  GameLauncher::MainWindowViewModel& Make() {
    model = std::make_unique<GameLauncher::MainWindowViewModel>(
        view, services, system, ini, gameConfig,
        GameLauncher::MainWindowSettings{"https://www.example.test", "https://social.example.test"},
        [this] { return now; });
    return *model;
  }

  // A fresh reader of config.json, as the game client would open it.
  config::GameConfig StoredGameConfig() const {
    // Path and 56-character string must match those of gameConfig below. Being a separate object,
    // it shows what was really written to disk, not what gameConfig holds in memory.
    return config::GameConfig(dir / "config.json", std::string(56, 'k'));
  }

  // The model sees the new state only when it next asks the services for progress, usually in a
  // later Tick().
  void SetUpdate(update::UpdateState state) { services.update.state = state; }

  // Ticks through a finished update into the dependency stage.
  void FinishUpdate() {
    // This first tick runs with the state the test left; only the second one sees Finished.
    model->Tick();
    SetUpdate(update::UpdateState::Finished);
    model->Tick();
  }

  // Order matters here: the paths and configuration objects are built from dir, so it comes first.
  // Destruction runs backwards, so model goes before the view, services and configuration that
  // were handed to it.
  testing_support::TempDir dir;
  config::LauncherPaths paths = config::MakeLauncherPaths(dir.path());
  config::LauncherIni ini{paths};
  config::GameConfig gameConfig{dir / "config.json", std::string(56, 'k')};
  testing_support::FakeSystem system;
  RecordingView view;
  FakeServices services;
  // Read through the callback given in Make(), so time stands still until a test raises it.
  std::uint64_t now = 5000;
  std::unique_ptr<GameLauncher::MainWindowViewModel> model;
};

}  // namespace ui_testing
