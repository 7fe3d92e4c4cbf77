/*
 * Drives the launcher's main window view model one Tick at a time and checks what reaches the
 * window. The tests set the replies in `services`, above all the reported update state, then tick
 * and read `view`, which keeps the current screen, the message boxes, the closes and the exit
 * codes. The path under test runs from StartingUpdate through Updating, VerifyingDependencies and
 * ComputingRoutes to Ready; a failed update or a failed relaunch stays in Updating. Replies have
 * to be set before the tick that is meant to see them. `view` and `services` outlive the model
 * that Make builds, so tests that loop over cases reset what they need before building the next
 * one.
 */
#include "ui/main_window_view_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/text_table.h"
#include "view_model_fixture.h"

namespace {

using GameLauncher::PipelineState;
using GameLauncher::PlayOutcome;
using GameLauncher::TextId;
using GameLauncher::TextLanguage;
using GameLauncher::UpdateOutcome;
using ui_testing::MessageBoxButtons;
using ui_testing::MessageBoxResult;
using update::UpdateState;

using PipelineTest = ui_testing::ViewModelTest;

// The language is chosen before Make, so the captions are already Portuguese without a tick or a
// refresh. The version, status and statistics lines stay empty because no update has reported
// anything yet.
TEST_F(PipelineTest, StartsWithAnEmptyDisabledWindowInTheCurrentLanguage) {
  GameLauncher::SetCurrentLanguage(1);
  Make();
  EXPECT_EQ(model->pipelineState(), PipelineState::StartingUpdate);
  EXPECT_FALSE(view.screen.playEnabled);
  EXPECT_EQ(view.screen.versionLine, "");
  EXPECT_EQ(view.screen.statusLine, "");
  EXPECT_EQ(view.screen.statisticLine, "");
  EXPECT_EQ(view.screen.statisticLine, "");
  EXPECT_EQ(view.screen.progressPercent, 0);
  EXPECT_FALSE(view.screen.settingsVisible);

  EXPECT_EQ(view.screen.captions.play, "JOGAR");
  EXPECT_EQ(view.screen.captions.webSite, "Site");
  EXPECT_EQ(view.screen.captions.cancel, "Cancelar");
  EXPECT_EQ(view.screen.captions.audioEffects, "Efeitos de Áudio");
  EXPECT_EQ(view.screen.captions.windowedMode, "Modo Janela");

  EXPECT_EQ(
      view.screen.resolutionItems,
      (std::vector<std::string>{"800x600", "1024x768", "1280x720 (wide)", "1920x1080 (wide)"}));
}

TEST_F(PipelineTest, DirectConnectionComesFromConfigIni) {
  Make();
  EXPECT_FALSE(model->settingsPanel().DirectConnectionCheckBoxIsChecked);
  // The second Make builds a new model after the value is written, which is how the checkbox comes
  // to show it.
  ini.configIni().WriteString("NETWORK", "PreferredDirectConnection", "2");
  Make();
  EXPECT_TRUE(model->settingsPanel().DirectConnectionCheckBoxIsChecked);
}

// The window hears of the state once it is complete, and then only of changes: the pipeline ticks
// every frame.
TEST_F(PipelineTest, ScreenIsPublishedOnceBuiltAndThenOnlyWhenItChanges) {
  Make();
  ASSERT_GE(view.shows, 1);
  EXPECT_EQ(view.screen, model->screen());
  EXPECT_EQ(view.screen.captions.play, "START");
  model->Tick();
  // Counted after the first tick, because that one starts the update and may itself publish. The
  // three ticks that follow find the same Idle update and must not add a show.
  const int shows = view.shows;
  for (int i = 0; i < 3; ++i) model->Tick();  // still Idle: nothing new to show
  EXPECT_EQ(view.shows, shows);
  SetUpdate(UpdateState::CheckingVersion);
  model->Tick();
  // Only growth is required, not an exact number: one tick may publish more than once.
  EXPECT_GT(view.shows, shows);
  EXPECT_EQ(view.screen.statusLine, "Verifying app version...");
  EXPECT_EQ(view.screen.stage, GameLauncher::ScreenStage::CheckingVersion);
}

// Building the model starts nothing; the first tick starts the update, brings the window to the
// front and moves to Updating. That change of state is what keeps the second tick from starting
// another update.
TEST_F(PipelineTest, FirstTickStartsTheUpdateOnce) {
  Make();
  model->Tick();
  EXPECT_EQ(services.updateStarts, 1);
  EXPECT_EQ(view.broughtToFront, 1);
  EXPECT_EQ(model->pipelineState(), PipelineState::Updating);
  model->Tick();
  EXPECT_EQ(services.updateStarts, 1);
}

// The update can fail before any working state has been seen, so the failure itself has to bring
// out the version line as well as the error text.
TEST_F(PipelineTest, IdleStraightToFailedShowsTheErrorOnceAndNeverEnablesPlay) {
  services.update.localVersion = "1.0.7";
  Make();
  model->Tick();
  model->Tick();  // still Idle: nothing to show yet
  EXPECT_EQ(view.screen.versionLine, "");

  EXPECT_EQ(model->updateOutcome(), UpdateOutcome::Pending);
  SetUpdate(UpdateState::Failed);
  for (int i = 0; i < 5; ++i) model->Tick();
  EXPECT_EQ(model->updateOutcome(), UpdateOutcome::Failed);

  // Five ticks in the failed state leave one new entry in each history, after the initial empty
  // one: the texts are not sent again on each frame.
  EXPECT_EQ(view.versionHistory, (std::vector<std::string>{"", "Version 1.0.7"}));
  EXPECT_EQ(view.statusHistory,
            (std::vector<std::string>{"", "Update error, please restart your system!"}));
  EXPECT_FALSE(view.screen.playEnabled);
  // A failed update has no pipeline state of its own. The pipeline stays in Updating, so the
  // dependency stage, with its runtime installer, is not entered; the outcome is what tells the
  // failure apart.
  EXPECT_EQ(model->pipelineState(), PipelineState::Updating);
  EXPECT_EQ(services.vcRuntimeRuns, 0);
}

TEST_F(PipelineTest, VersionLineNamesTheHeadOnlyOnceItIsKnown) {
  services.update.localVersion = "1.0.7";
  services.update.headVersion = "1.0.8";
  Make();
  model->Tick();
  // The services already hold 1.0.8 here, yet the line names the installed 1.0.7: during
  // CheckingVersion the head does not count as known, whatever the field contains. From
  // BuildingWorkList on it is used.
  SetUpdate(UpdateState::CheckingVersion);
  model->Tick();
  EXPECT_EQ(view.screen.versionLine, "Version 1.0.7");
  EXPECT_EQ(view.screen.statusLine, "Verifying app version...");
  SetUpdate(UpdateState::BuildingWorkList);
  model->Tick();
  EXPECT_EQ(view.screen.versionLine, "Version 1.0.8");

  // An update that knows no head (nothing reachable) keeps naming the installed version.
  services.update.headVersion.clear();
  SetUpdate(UpdateState::Scanning);
  model->Tick();
  EXPECT_EQ(view.screen.versionLine, "Version 1.0.7");
}

// A fresh installation has no version: no version line until the head names one.
TEST_F(PipelineTest, NoVersionLineUntilThereIsAVersion) {
  Make();
  EXPECT_EQ(view.screen.versionLine, "");
  model->Tick();
  SetUpdate(UpdateState::CheckingVersion);
  model->Tick();
  EXPECT_EQ(view.screen.versionLine, "");
  EXPECT_EQ(view.screen.versionLine, "");
  // A refresh rebuilds the lines from the current values, and with both versions empty it must not
  // leave a bare "Version " behind.
  model->RefreshTexts();
  EXPECT_EQ(view.screen.versionLine, "");

  services.update.headVersion = "1.0.8";
  SetUpdate(UpdateState::Scanning);
  model->Tick();
  EXPECT_EQ(view.screen.versionLine, "Version 1.0.8");
  EXPECT_NE(view.screen.versionLine, "");
}

// While a host cannot be reached the status line says so, in the player's language, with the
// pass under way; once the host answers, the usual line comes back.
TEST_F(PipelineTest, UnreachableHostIsNamedWhileItIsRetried) {
  struct Case {
    int language;
    const char* documents;
    const char* downloads;
  };
  const Case cases[] = {
      {0, "Cannot reach the update server, trying again...",
       "Cannot reach the download server, trying again (attempt 2 of 6)..."},
      {1, "Não foi possível conectar ao servidor de atualização, tentando novamente...",
       "Não foi possível conectar ao servidor de download, tentando novamente (tentativa 2 de "
       "6)..."},
      {2, "Không kết nối được với máy chủ cập nhật, đang thử lại...",
       "Không kết nối được với máy chủ tải xuống, đang thử lại (lần 2/6)..."},
      {3, "无法连接更新服务器，正在重试…", "无法连接下载服务器，正在重试（第 2 次，共 6 次）…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // The screen and the update's reply are cleared for each language, so that the flag, the pass
    // numbers and the Downloading state of the round before do not leak into the new model.
    view = {};
    services.update = {};
    GameLauncher::SetCurrentLanguage(c.language);
    Make();
    model->Tick();
    SetUpdate(UpdateState::CheckingVersion);
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, GameLauncher::GetText(TextId::CheckingVersion));
    // The state does not change here, only the flag does; the status line has to follow it on the
    // next tick in both directions. While documents are fetched the text carries no attempt count.
    services.update.hostUnreachable = true;
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, c.documents);
    services.update.hostUnreachable = false;
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, GameLauncher::GetText(TextId::CheckingVersion));

    SetUpdate(UpdateState::Downloading);
    // 2048 bytes give the "2.00KB" expected below, and pass 1 of 6 is the ordinary first pass,
    // which the usual status line does not mention.
    services.update.bytesToDownload = 2048;
    services.update.downloadPass = 1;
    services.update.downloadPassLimit = 6;
    model->Tick();
    const std::string downloading = view.screen.statusLine;
    // The " - " stands between the amounts and the speed, so finding it means that a speed is
    // shown.
    EXPECT_NE(view.screen.statisticLine.find(" - "), std::string::npos);
    services.update.hostUnreachable = true;
    // The pass number goes into the text as it is: 2 with a limit of 6 reads "attempt 2 of 6",
    // without adding one.
    services.update.downloadPass = 2;
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, c.downloads);
    // The amounts stay; a speed of nothing is not shown.
    EXPECT_EQ(view.screen.statisticLine, "0.00b/2.00KB");
    services.update.hostUnreachable = false;
    model->Tick();
    // The pass is still 2 here, yet the line equals the one from pass 1: the attempt is named only
    // while the host is out of reach.
    EXPECT_EQ(view.screen.statusLine, downloading);
  }
}

// After a failed update the window offers Retry: a new launcher, with update.ini as it was.
TEST_F(PipelineTest, RetryAfterAFailedUpdateRelaunchesAndKeepsUpdateIni) {
  config::WriteInstalledCommit(ini.updateIni(), {"0123456789abcdef0123456789abcdef", "1.0"});
  // The raw bytes are kept for a comparison at the end. Retry must not touch the record of the
  // installed commit, unlike Repair, which deletes the file.
  const std::string installed = testing_support::ReadFileBytes(paths.updateIniPath);
  Make();
  EXPECT_FALSE(view.screen.retryVisible);
  EXPECT_EQ(view.screen.captions.retry, "Retry");
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  model->Tick();
  model->RetryButtonCommand();  // only after a failure
  EXPECT_EQ(services.relaunches, 0);
  EXPECT_FALSE(view.screen.retryVisible);

  SetUpdate(UpdateState::Failed);
  model->Tick();
  EXPECT_TRUE(view.screen.retryVisible);
  EXPECT_EQ(view.screen.statusLine, "Update error, please restart your system!");

  // A relaunch that fails must leave the launcher usable: it neither closes nor blocks the button,
  // so the second press below tries again and brings the count to 2.
  services.relaunchSucceeds = false;
  model->RetryButtonCommand();
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_TRUE(view.exitCodes.empty());  // no new launcher: this one stays

  services.relaunchSucceeds = true;
  model->RetryButtonCommand();
  EXPECT_EQ(services.relaunches, 2);
  EXPECT_EQ(view.closes, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
  EXPECT_EQ(testing_support::ReadFileBytes(paths.updateIniPath), installed);
  EXPECT_TRUE(view.boxes.empty());
}

// The picture-only header buttons carry hints in the current language; Repair's says that it
// restarts the launcher.
TEST_F(PipelineTest, HeaderButtonsHaveHintsInTheCurrentLanguage) {
  Make();
  EXPECT_EQ(view.screen.captions.repairHint,
            "Repair: restarts the launcher and checks every game file");
  EXPECT_EQ(view.screen.captions.appSettings, "App Settings");
  EXPECT_EQ(view.screen.captions.minimize, "Minimize");
  EXPECT_EQ(view.screen.captions.close, "Close");
  GameLauncher::SetCurrentLanguage(3);
  // The language is a global setting outside the model; RefreshTexts is the call that rewrites the
  // captions after it has changed.
  model->RefreshTexts();
  EXPECT_EQ(view.screen.captions.repairHint, "修复：重新启动启动器并检查所有游戏文件");
  EXPECT_EQ(view.screen.captions.close, "关闭");
  EXPECT_EQ(view.screen.captions.retry, "重试");
}

// While files download, the pause control holds the download: the status line says so in the
// current language, the statistics line keeps the amounts without a speed, and the same control
// resumes. Closing while paused asks as during a download.
TEST_F(PipelineTest, PauseHoldsTheDownloadAndTheSameControlResumesIt) {
  Make();
  EXPECT_FALSE(view.screen.pauseVisible);
  model->Tick();
  SetUpdate(UpdateState::Scanning);
  model->Tick();
  model->PauseButtonCommand();  // nothing downloads yet
  EXPECT_FALSE(model->downloadPaused());
  EXPECT_FALSE(view.screen.pauseVisible);

  // The pause control appears with the Downloading state and not before, which is also when the
  // command begins to work.
  SetUpdate(UpdateState::Downloading);
  services.update.bytesToDownload = 3145728;
  services.update.bytesDownloaded = 1421869;  // 45.20 %
  model->Tick();
  EXPECT_TRUE(view.screen.pauseVisible);
  EXPECT_EQ(view.screen.pauseAction, "Pause download");
  EXPECT_EQ(view.screen.pauseAction, "Pause download");

  model->PauseButtonCommand();
  EXPECT_TRUE(model->downloadPaused());
  // `pauses` logs the calls made to the services, true for hold and false for release, so its
  // length shows whether a repeated request was passed on.
  EXPECT_EQ(services.pauses, std::vector<bool>{true});
  // At once, before the next frame.
  EXPECT_EQ(view.screen.statusLine, "Update paused: 45.20% complete");
  // 1421869 / 1048576 is 1.356, written as 1.36MB, and 3145728 is exactly 3.00MB. The " - " and
  // the speed are left out while paused.
  EXPECT_EQ(view.screen.statisticLine, "1.36MB/3.00MB");
  EXPECT_EQ(view.screen.pauseAction, "Resume download");
  EXPECT_EQ(view.screen.pauseAction, "Resume download");
  EXPECT_TRUE(view.screen.paused);
  model->Tick();
  EXPECT_EQ(view.screen.statusLine, "Update paused: 45.20% complete");
  EXPECT_EQ(view.screen.statisticLine, "1.36MB/3.00MB");
  // Asking again answers true, since the download is paused as wanted, but the services are not
  // called a second time.
  EXPECT_TRUE(model->PauseDownload());  // already paused: nothing more
  EXPECT_EQ(services.pauses, std::vector<bool>{true});

  const struct {
    int language;
    const char* status;
    const char* control;
  } languages[] = {
      {1, "Atualização pausada: 45.20% concluído", "Retomar download"},
      {2, "Đã tạm dừng cập nhật: 45.20% hoàn tất", "Tiếp tục tải xuống"},
      {3, "更新已暂停：45.20% 完成", "继续下载"},
      {0, "Update paused: 45.20% complete", "Resume download"},
  };
  // The refresh is followed by a tick because the status line of a running update is rewritten by
  // the tick. English comes last in the table so that the checks after the loop can expect English
  // text.
  for (const auto& c : languages) {
    GameLauncher::SetCurrentLanguage(c.language);
    model->RefreshTexts();
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, c.status);
    EXPECT_EQ(view.screen.pauseAction, c.control);
  }

  model->CloseButtonCommand();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].caption, "Updating in progress...");
  EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::YesNo);
  // Answering No leaves the pause in place as well as the launcher: the next press of the same
  // button resumes instead of pausing.
  view.boxes[0].onResult(MessageBoxResult::No);
  EXPECT_TRUE(view.exitCodes.empty());

  model->PauseButtonCommand();
  EXPECT_FALSE(model->downloadPaused());
  EXPECT_EQ(services.pauses, (std::vector<bool>{true, false}));
  EXPECT_EQ(view.screen.statusLine, "File update in progress: 45.20%");
  // The speed returns at once on resuming, without waiting for a tick, just as it went away on
  // pausing.
  EXPECT_NE(view.screen.statisticLine.find(" - "), std::string::npos);
  EXPECT_EQ(view.screen.pauseAction, "Pause download");
  EXPECT_FALSE(view.screen.paused);
}

// A download that ends while paused (its last bytes were already in) lets the pause go, and the
// control goes with the download.
TEST_F(PipelineTest, PauseEndsWithTheDownload) {
  Make();
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  model->Tick();
  EXPECT_TRUE(model->PauseDownload());
  // Nobody presses resume here. The model itself must send the release when the state leaves
  // Downloading, or the services would be left on hold.
  SetUpdate(UpdateState::Finished);
  model->Tick();
  EXPECT_EQ(services.pauses, (std::vector<bool>{true, false}));
  EXPECT_FALSE(model->downloadPaused());
  EXPECT_FALSE(view.screen.pauseVisible);
  // With nothing paused, resuming answers false and makes no call, so the log still has two
  // entries.
  EXPECT_FALSE(model->ResumeDownload());
  EXPECT_EQ(services.pauses.size(), 2u);
}

// A total of 0 must give 0 percent and not a division by zero, even with 5 files counted.
// Otherwise the share is scanned / total * 100, so 1 of 3 reads 33.33.
TEST_F(PipelineTest, ScanningShowsTheShareOfFilesScanned) {
  const struct {
    std::uint32_t scanned;
    std::uint32_t total;
    const char* line;
    double progress;
  } cases[] = {
      {0, 0, "Scanning files: 0.00% complete", 0},
      {5, 0, "Scanning files: 0.00% complete", 0},
      {1, 3, "Scanning files: 33.33% complete", 100.0f / 3},
      {7, 7, "Scanning files: 100.00% complete", 100},
  };
  Make();
  model->Tick();
  SetUpdate(UpdateState::Scanning);
  for (const auto& c : cases) {
    services.update.filesScanned = c.scanned;
    services.update.filesTotal = c.total;
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, c.line);
    // The bar gets the unrounded share, not the two decimals of the text, so 100/3 is compared
    // with the small tolerance of EXPECT_FLOAT_EQ.
    EXPECT_FLOAT_EQ(view.screen.progressPercent, c.progress);
  }
  EXPECT_EQ(view.screen.statisticLine, "");
}

TEST_F(PipelineTest, DownloadingShowsPercentAndScaledAmounts) {
  // Amounts are divided by 1024 only while they exceed it: 1024 stays "1024.00b" and 1025 becomes
  // "1.00KB". 1536 of 3145728 bytes is 0.0488 percent, shown as 0.05. GB is the last unit, so 5 *
  // 2^40 bytes read 5120.00GB. A total of 0 gives 0.00 percent.
  const struct {
    std::uint64_t done;
    std::uint64_t total;
    const char* status;
    const char* statistics;
  } cases[] = {
      {1536, 3145728, "File update in progress: 0.05%", "1.50KB/3.00MB - "},
      {1024, 1024, "File update in progress: 100.00%", "1024.00b/1024.00b - "},
      {1025, 4096, "File update in progress: 25.02%", "1.00KB/4.00KB - "},
      {0, 0, "File update in progress: 0.00%", "0.00b/0.00b - "},
      {3221225472ull, 4294967295ull, "File update in progress: 75.00%", "3.00GB/4.00GB - "},
      // Beyond 32 bits the unit stays at GB.
      {5ull << 40, 5ull << 40, "File update in progress: 100.00%", "5120.00GB/5120.00GB - "},
  };
  Make();
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  for (const auto& c : cases) {
    services.update.bytesDownloaded = c.done;
    services.update.bytesToDownload = c.total;
    model->Tick();
    EXPECT_EQ(view.screen.statusLine, c.status);
    // Speed and time left are the same in every row, whatever the amounts: they are not worked out
    // from the two byte counts.
    EXPECT_EQ(view.screen.statisticLine, std::string(c.statistics) + "1.50 MB/s (2 mins left)");
    EXPECT_NE(view.screen.statisticLine, "");
  }
}

// The amounts and the bar freeze where the failure found them, here at 512 of 2048 bytes or 25
// percent; they are neither cleared nor filled up to 100.
TEST_F(PipelineTest, FailureWhileDownloadingOnlyChangesTheStatusLine) {
  Make();
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  services.update.bytesDownloaded = 512;
  services.update.bytesToDownload = 2048;
  model->Tick();
  const std::string statistics = view.screen.statisticLine;

  SetUpdate(UpdateState::Failed);
  model->Tick();
  model->Tick();
  EXPECT_EQ(view.screen.statusLine, "Update error, please restart your system!");
  EXPECT_EQ(view.screen.statisticLine, statistics);
  EXPECT_NE(view.screen.statisticLine, "");
  EXPECT_EQ(view.screen.progressPercent, 25);
}

// An update refused for lack of disk space says how much it needs and how much is free, in the
// player's language, once; the needed figure is rounded up and the free one down, so that they
// never read the same.
TEST_F(PipelineTest, UpdateThatDoesNotFitShowsBothFigures) {
  struct Case {
    int language;
    std::uint64_t needed;
    std::uint64_t available;
    const char* caption;
    const char* text;
  };
  // One byte over 1 MB is rounded up to 1.1 MB, and one byte under it is cut to 1023.9 KB. 1048525
  // bytes are 1023.95 KB, which rounds up to 1024.0 and is therefore written as 1.0 MB. Plain
  // bytes have no decimal. In the last row both figures lie just above 1.2 and 1.1 GB, so the
  // needed one goes up to 1.3 and the free one stays at 1.1.
  const Case cases[] = {
      {0, std::uint64_t{5} << 30, std::uint64_t{512} << 20, "Not enough disk space",
       "The update needs 5.0 GB of free space, but the game's drive has only 512.0 MB free. Free "
       "up some space and restart the app."},
      {0, (1 << 20) + 1, (1 << 20) - 1, "Not enough disk space",
       "The update needs 1.1 MB of free space, but the game's drive has only 1023.9 KB free. Free "
       "up some space and restart the app."},
      {0, 1048525, 1000, "Not enough disk space",
       "The update needs 1.0 MB of free space, but the game's drive has only 1000 B free. Free up "
       "some space and restart the app."},
      {1, 1288490189, 1181116007, "Espaço em disco insuficiente",
       "A atualização precisa de 1.3 GB de espaço livre, mas a unidade do jogo tem apenas 1.1 GB "
       "livres. Libere espaço e reinicie o aplicativo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GameLauncher::SetCurrentLanguage(c.language);
    view = {};
    services.update = {};
    Make();
    model->Tick();
    // The state, the kind of failure and the two figures are set together, before any tick, so
    // that the first tick to see Failed already has what the message needs.
    services.update.state = UpdateState::Failed;
    services.update.failure = update::FailureKind::NotEnoughSpace;
    services.update.space = {c.needed, c.available};
    // Three ticks see the same failure, but the box must open once, hence the exact size of 1
    // below.
    for (int i = 0; i < 3; ++i) model->Tick();

    EXPECT_EQ(model->updateOutcome(), UpdateOutcome::Failed);
    // The status line takes the caption of the box in place of the general update error.
    EXPECT_EQ(view.screen.statusLine, c.caption);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, c.caption);
    EXPECT_EQ(view.boxes[0].text, c.text);
    EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::Ok);
    EXPECT_FALSE(view.screen.playEnabled);
  }
}

TEST_F(PipelineTest, RunsThroughToReadyOffWindows7) {
  services.update.headVersion = "2.1.0";
  Make();
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  services.update.bytesDownloaded = 10;
  services.update.bytesToDownload = 100;
  model->Tick();
  SetUpdate(UpdateState::Finished);
  model->Tick();
  // The finished text is replaced within the same tick by the one of the dependency stage. It can
  // only be found as the last but one entry of the history, not on the screen.
  EXPECT_EQ(view.statusHistory.end()[-2], "Update finished successfully. (2.1.0)");
  EXPECT_EQ(view.screen.statusLine, "Verifying dependencies...");
  EXPECT_EQ(view.screen.statisticLine, "");
  EXPECT_EQ(view.screen.statisticLine, "");
  // The last report was 10 of 100 bytes; finishing sets the bar to 100 and empties the statistics
  // line whatever the counters say.
  EXPECT_EQ(view.screen.progressPercent, 100);
  EXPECT_EQ(model->pipelineState(), PipelineState::VerifyingDependencies);
  // The runtime installer runs in the very tick that sees Finished. The hotfix is left alone
  // because `windows7` is not set.
  EXPECT_EQ(services.vcRuntimeRuns, 1);
  EXPECT_EQ(services.hotfixStarts, 0);
  EXPECT_EQ(services.relaunches, 0);

  // One tick through the dependency stage, even with the clock standing still.
  model->Tick();
  EXPECT_EQ(model->pipelineState(), PipelineState::ComputingRoutes);
  EXPECT_EQ(services.uiLibraryHides, 1);
  EXPECT_EQ(services.hotfixChecks, 0);
  // The calculation starts as this stage is entered; the later ticks only ask whether it is done,
  // so the count is still 1 at the end of the test.
  EXPECT_EQ(services.routeCalculations, 1);
  EXPECT_EQ(view.screen.statusLine, "Computing optimal routes...");

  model->Tick();
  model->Tick();
  EXPECT_EQ(model->pipelineState(), PipelineState::ComputingRoutes);
  EXPECT_FALSE(view.screen.playEnabled);
  // Play is enabled only in the tick that finds the routes done, together with the change to
  // Ready.
  services.routesDone = true;
  model->Tick();
  EXPECT_EQ(model->pipelineState(), PipelineState::Ready);
  EXPECT_EQ(view.screen.statusLine, "All set! Enjoy your game!");
  EXPECT_TRUE(view.screen.playEnabled);
  EXPECT_EQ(services.routeCalculations, 1);
  EXPECT_TRUE(view.boxes.empty());
}

TEST_F(PipelineTest, Windows7WaitsForTheHotfixAtMostOnceASecond) {
  services.windows7 = true;
  Make();
  FinishUpdate();
  // FinishUpdate ends with the dependency stage entered, and on Windows 7 that entry starts the
  // hotfix installation. It is not started again while the stage waits.
  EXPECT_EQ(services.hotfixStarts, 1);

  model->Tick();  // the first check passes the throttle at once
  EXPECT_EQ(services.hotfixChecks, 1);
  // 999 ms after a check is too early; one more makes exactly 1000 and lets the next check
  // through. The refused tick must not move the start of the interval, or the tick after 1 ms
  // would be refused too.
  now += 999;
  model->Tick();
  EXPECT_EQ(services.hotfixChecks, 1);
  now += 1;
  model->Tick();
  EXPECT_EQ(services.hotfixChecks, 2);
  EXPECT_EQ(model->pipelineState(), PipelineState::VerifyingDependencies);
  EXPECT_EQ(services.hotfixStops, 0);

  // The hotfix is in place from here on, but the model learns of it only at the next allowed
  // check, 1000 ms after the second. The tick at 500 ms still waits.
  services.hotfixesInstalled = true;
  now += 500;
  model->Tick();
  EXPECT_EQ(services.hotfixChecks, 2);
  EXPECT_EQ(model->pipelineState(), PipelineState::VerifyingDependencies);
  now += 500;
  model->Tick();
  EXPECT_EQ(services.hotfixChecks, 3);
  // The check that succeeds also stops the hotfix work and moves on to the routes in the same
  // tick.
  EXPECT_EQ(services.hotfixStops, 1);
  EXPECT_EQ(model->pipelineState(), PipelineState::ComputingRoutes);
  // The libraries are hidden on every tick of the stage, throttled or not.
  EXPECT_EQ(services.uiLibraryHides, 5);
  EXPECT_EQ(services.hotfixStarts, 1);
}

TEST_F(PipelineTest, FailedRuntimeInstallerIsReportedAndThePipelineGoesOn) {
  services.vcRuntimeSucceeds = false;
  GameLauncher::SetCurrentLanguage(1);
  Make();
  FinishUpdate();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].caption, "Erro");
  EXPECT_EQ(view.boxes[0].text, "Falha ao executar vc_redist.x86.exe");
  EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::Ok);
  // The box is still unanswered here: the pipeline does not wait for it.
  model->Tick();
  EXPECT_EQ(model->pipelineState(), PipelineState::ComputingRoutes);
  // The box only informs, so it may come without a callback. If it has one, calling it must not
  // end the launcher.
  if (view.boxes[0].onResult) view.boxes[0].onResult(MessageBoxResult::Ok);
  EXPECT_TRUE(view.exitCodes.empty());
}

TEST_F(PipelineTest, ReplacedLauncherRelaunchesAndEnds) {
  // A replaced launcher has to start anew before anything else, so the pipeline leaves at the
  // finished update and the runtime installer does not run.
  services.update.launcherReplaced = true;
  services.update.headVersion = "3.0.0";
  Make();
  FinishUpdate();
  EXPECT_EQ(model->updateOutcome(), UpdateOutcome::Finished);
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_EQ(view.closes, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
  EXPECT_EQ(services.vcRuntimeRuns, 0);

  // A front end that ends the process later may still tick: nothing more happens.
  model->Tick();
  // Before Ready, this press would normally open the "Game launch failed" box. Once the launcher
  // has been told to end, even that is suppressed.
  model->PlayGameButtonCommand();
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
  EXPECT_TRUE(view.boxes.empty());
}

TEST_F(PipelineTest, FailedRelaunchStaysUpdatingWithTheFinishedText) {
  services.update.launcherReplaced = true;
  services.update.headVersion = "3.0.0";
  services.relaunchSucceeds = false;
  Make();
  FinishUpdate();
  // The relaunch is tried once and not again on each tick. The old launcher stays in Updating with
  // play disabled, and LauncherOutdated sets this outcome apart from Finished.
  for (int i = 0; i < 3; ++i) model->Tick();
  EXPECT_EQ(model->updateOutcome(), UpdateOutcome::LauncherOutdated);
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_EQ(model->pipelineState(), PipelineState::Updating);
  EXPECT_EQ(view.screen.statusLine, "Update finished successfully. (3.0.0)");
  EXPECT_EQ(view.closes, 0);
  EXPECT_TRUE(view.exitCodes.empty());
  EXPECT_FALSE(view.screen.playEnabled);
}

// What counts is whether the update has been started and has not ended. Idle appears twice: before
// the first tick closing is immediate, after it the launcher asks, although the update still
// reports Idle.
TEST_F(PipelineTest, CloseAsksOnlyWhileTheUpdateRuns) {
  const struct {
    bool started;
    UpdateState state;
    bool asks;
  } cases[] = {
      {false, UpdateState::Idle, false},          {true, UpdateState::Idle, true},
      {true, UpdateState::CheckingVersion, true}, {true, UpdateState::Scanning, true},
      {true, UpdateState::Downloading, true},     {true, UpdateState::Finished, false},
      {true, UpdateState::Failed, false},
  };
  for (const auto& c : cases) {
    // The previous row may have left a box or an exit code in the view, and a late state in the
    // update's reply.
    view = {};
    services.update = {};
    Make();
    if (c.started) {
      model->Tick();
      SetUpdate(c.state);
    }
    model->CloseButtonCommand();
    if (c.asks) {
      // The streamed number is the update state, to tell the rows apart when one fails.
      ASSERT_EQ(view.boxes.size(), 1u) << static_cast<int>(c.state);
      EXPECT_EQ(view.boxes[0].caption, "Updating in progress...");
      EXPECT_EQ(view.boxes[0].text, "An update is currently in progress. Do you want to exit?");
      EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::YesNo);
      // Asking must not close anything yet; that is left to the answer.
      EXPECT_EQ(view.closes, 0);
      EXPECT_TRUE(view.exitCodes.empty());
    } else {
      EXPECT_TRUE(view.boxes.empty()) << static_cast<int>(c.state);
      EXPECT_EQ(view.closes, 1);
      EXPECT_EQ(view.exitCodes, std::vector<int>{0});
    }
  }
}

TEST_F(PipelineTest, CloseConfirmationActsOnlyOnYes) {
  Make();
  model->Tick();
  SetUpdate(UpdateState::Scanning);
  model->CloseButtonCommand();
  ASSERT_EQ(view.boxes.size(), 1u);
  view.boxes[0].onResult(MessageBoxResult::No);
  EXPECT_EQ(view.closes, 0);
  EXPECT_TRUE(view.exitCodes.empty());

  // After No the command can be used again and opens a second box. The first one stays in the
  // list, and its callback is called late below.
  model->CloseButtonCommand();
  ASSERT_EQ(view.boxes.size(), 2u);
  view.boxes[1].onResult(MessageBoxResult::Yes);
  EXPECT_EQ(view.closes, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
  // A late answer to the first box ends nothing twice.
  view.boxes[0].onResult(MessageBoxResult::Yes);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
}

TEST_F(PipelineTest, CloseConfirmationAnsweredAfterTheViewModelIsGoneDoesNothing) {
  Make();
  model->Tick();
  SetUpdate(UpdateState::Downloading);
  model->CloseButtonCommand();
  ASSERT_EQ(view.boxes.size(), 1u);
  // The box outlives the model, and so does its callback. It has to notice that the model is gone
  // instead of reaching into it, so even Yes has no effect.
  model.reset();
  view.boxes[0].onResult(MessageBoxResult::Yes);
  EXPECT_EQ(view.closes, 0);
  EXPECT_TRUE(view.exitCodes.empty());
}

TEST_F(PipelineTest, MinimizeMinimizes) {
  Make();
  model->MinimizeButtonCommand();
  EXPECT_EQ(view.minimizes, 1);
  EXPECT_EQ(view.closes, 0);
}

TEST_F(PipelineTest, LinkButtonsOpenTheSitesPages) {
  // Names are matched exactly, including letter case and spaces: "Youtube" opens its page,
  // "YouTube" and "Facebook " open nothing. An absent parameter is treated like an unknown one.
  const struct {
    std::optional<std::string> parameter;
    const char* opened;  // nullptr: nothing
  } cases[] = {
      {"Facebook", "https://social.example.test/facebook"},
      {"Instagram", "https://social.example.test/instagram"},
      {"Tiktok", "https://social.example.test/tiktok"},
      {"Youtube", "https://social.example.test/youtube"},
      {"Discord", "https://social.example.test/discord"},
      {"facebook", nullptr},
      {"YouTube", nullptr},
      {"Facebook ", nullptr},
      {"", nullptr},
      {std::nullopt, nullptr},
  };
  Make();
  for (const auto& c : cases) {
    // Cleared for each row, so that an address opened by the row before cannot make the next one
    // pass or fail.
    system.openedAddresses.clear();
    model->SocialButtonCommand(c.parameter);
    if (c.opened) {
      EXPECT_EQ(system.openedAddresses, std::vector<std::string>{c.opened});
    } else {
      EXPECT_TRUE(system.openedAddresses.empty()) << c.parameter.value_or("<null>");
    }
  }

  system.openedAddresses.clear();
  model->WebSiteButtonCommand();
  model->SupportButtonCommand();
  EXPECT_EQ(system.openedAddresses, (std::vector<std::string>{"https://www.example.test",
                                                              "https://www.example.test/support"}));
}

class PlayTest : public ui_testing::ViewModelTest {
 protected:
  // Leads a new model to Ready: FinishUpdate stops in the dependency stage, one tick goes on to
  // the routes, and the next finds them done. The last lines make sure that play has not been
  // tried yet, so outcomes seen later come from the test's own press.
  void MakeReady() {
    Make();
    FinishUpdate();
    model->Tick();
    services.routesDone = true;
    model->Tick();
    ASSERT_EQ(model->pipelineState(), PipelineState::Ready);
    ASSERT_EQ(model->updateOutcome(), UpdateOutcome::Finished);
    ASSERT_EQ(model->playOutcome(), PlayOutcome::None);
  }
};

TEST_F(PlayTest, BeforeReadyExplainsWhy) {
  Make();
  // Covers a press before any tick, then after one and after two, that is in StartingUpdate and in
  // Updating. The boxes are cleared each time so that one press must open exactly one.
  for (int ticks = 0; ticks < 3; ++ticks) {
    view.boxes.clear();
    model->PlayGameButtonCommand();
    EXPECT_EQ(model->playOutcome(), PlayOutcome::NotReady);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].caption, "Game launch failed");
    EXPECT_EQ(view.boxes[0].text, "Cannot start game without confirming installation or updating.");
    EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::Ok);
    model->Tick();
  }
  // The refusal comes before anything else: neither the service status is asked for nor the game
  // launched.
  EXPECT_TRUE(services.statusLanguages.empty());
  EXPECT_EQ(services.launches, 0);
}

TEST_F(PlayTest, MaintenanceShowsTheServicesMessage) {
  MakeReady();
  // Changed only after the model is ready: the status is asked for in the language of the moment
  // of the press, not the one the model was built with.
  GameLauncher::SetCurrentLanguage(3);
  services.serviceStatus = {true, "back at 10:00"};
  model->PlayGameButtonCommand();
  EXPECT_EQ(model->playOutcome(), PlayOutcome::Maintenance);
  EXPECT_EQ(services.statusLanguages, std::vector<TextLanguage>{TextLanguage::Chinese});
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].caption, "系统维护");
  // The text is passed on as the service sent it; only the caption comes from the launcher's own
  // translations.
  EXPECT_EQ(view.boxes[0].text, "back at 10:00");
  EXPECT_EQ(view.boxes[0].buttons, MessageBoxButtons::Ok);
  EXPECT_EQ(services.launches, 0);
  EXPECT_TRUE(view.exitCodes.empty());
}

TEST_F(PlayTest, FailedLaunchAsksToContactSupport) {
  MakeReady();
  // The service status is asked for before this and reports no maintenance, so the launch is
  // really tried once. When it fails the window stays open and no exit code is set.
  services.launchSucceeds = false;
  model->PlayGameButtonCommand();
  EXPECT_EQ(model->playOutcome(), PlayOutcome::StartFailed);
  EXPECT_EQ(services.launches, 1);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].caption, "Game start failure");
  EXPECT_EQ(view.boxes[0].text,
            "For support, contact us via forum or ticket, and attach a screenshot of this "
            "error.");
  EXPECT_TRUE(view.exitCodes.empty());
  EXPECT_EQ(view.closes, 0);
}

TEST_F(PlayTest, SuccessfulLaunchEndsTheLauncherOnce) {
  MakeReady();
  model->PlayGameButtonCommand();
  EXPECT_EQ(model->playOutcome(), PlayOutcome::Started);
  EXPECT_EQ(services.launches, 1);
  EXPECT_EQ(view.closes, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
  EXPECT_TRUE(view.boxes.empty());

  // Until the front end has ended the process, a second press must not start a second game.
  model->PlayGameButtonCommand();
  // Closing goes through the same guard as play: the exit code has been given and must not be
  // given twice.
  model->CloseButtonCommand();
  EXPECT_EQ(services.launches, 1);
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
}

TEST_F(PipelineTest, RepairDeletesUpdateIniAndRelaunches) {
  for (const bool relaunched : {true, false}) {
    view = {};
    services.relaunchSucceeds = relaunched;
    // Reset for each round, since the count in the services goes on from one model to the next.
    services.relaunches = 0;
    config::WriteInstalledCommit(ini.updateIni(), {"0123456789abcdef0123456789abcdef", "1.0"});
    ASSERT_TRUE(std::filesystem::exists(paths.updateIniPath));
    Make();
    model->RepairButtonCommand();
    // The file is gone in both rounds: the deletion does not depend on the relaunch succeeding. A
    // relaunch that fails leaves the window open and shows no box.
    EXPECT_FALSE(std::filesystem::exists(paths.updateIniPath));
    EXPECT_EQ(services.relaunches, 1);
    EXPECT_EQ(view.closes, relaunched ? 1 : 0);
    EXPECT_EQ(view.exitCodes, relaunched ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_TRUE(view.boxes.empty());
  }

  // Without an update.ini there is nothing to delete; the relaunch still happens.
  view = {};
  services.relaunchSucceeds = true;
  Make();
  model->RepairButtonCommand();
  EXPECT_EQ(view.exitCodes, std::vector<int>{0});
}

TEST_F(PipelineTest, LanguageChangeWhileVerifyingDependenciesRewritesTheStatusLine) {
  services.windows7 = true;  // keeps the pipeline in the dependency stage
  services.update.headVersion = "2.0.0";
  Make();
  FinishUpdate();
  model->Tick();
  ASSERT_EQ(model->pipelineState(), PipelineState::VerifyingDependencies);

  // Stands for the player's choice: the index is set first, then the change is announced. Index 1
  // is Portuguese and 2 Vietnamese, as with SetCurrentLanguage.
  model->settingsPanel().LanguageComboBoxSelectedIndex = 1;
  model->LanguageComboBoxChanged();
  // No tick lies between the change and this check. The text of this stage is fixed, so it is
  // rewritten at once, as are the version line and the captions.
  EXPECT_EQ(view.screen.statusLine, "Verificando dependências...");
  EXPECT_EQ(view.screen.versionLine, "Versão 2.0.0");
  EXPECT_EQ(view.screen.captions.play, "JOGAR");

  model->settingsPanel().LanguageComboBoxSelectedIndex = 2;
  model->LanguageComboBoxChanged();
  EXPECT_EQ(view.screen.statusLine, "Đang kiểm tra phụ thuộc...");
}

TEST_F(PipelineTest, LanguageChangeWhileScanningWaitsForTheNextTick) {
  services.update.localVersion = "1.0.0";
  Make();
  model->Tick();
  SetUpdate(UpdateState::Scanning);
  services.update.filesTotal = 4;
  services.update.filesScanned = 1;
  model->Tick();
  ASSERT_EQ(view.screen.statusLine, "Scanning files: 25.00% complete");

  model->settingsPanel().LanguageComboBoxSelectedIndex = 1;
  model->LanguageComboBoxChanged();
  // The scanning line holds a figure that the tick fills in, so it keeps its old language until
  // then, while the version line changes at once. For one frame the window shows both languages.
  EXPECT_EQ(view.screen.statusLine, "Scanning files: 25.00% complete");
  EXPECT_EQ(view.screen.versionLine, "Versão 1.0.0");
  model->Tick();
  EXPECT_EQ(view.screen.statusLine, "Analisando arquivos: 25.00% concluído");
}

// Empty lines must stay empty: a change of language may translate what is shown but not bring out
// a text whose time has not come. The captions do change.
TEST_F(PipelineTest, LanguageChangeBeforeTheUpdateShowsLeavesTheLinesEmpty) {
  Make();
  model->settingsPanel().LanguageComboBoxSelectedIndex = 1;
  model->LanguageComboBoxChanged();
  EXPECT_EQ(view.screen.versionLine, "");
  EXPECT_EQ(view.screen.statusLine, "");
  EXPECT_EQ(view.screen.captions.support, "Suporte");
}

TEST_F(PipelineTest, LanguageChangeWhenReadyRewritesTheReadyLine) {
  Make();
  FinishUpdate();
  model->Tick();
  services.routesDone = true;
  model->Tick();
  ASSERT_EQ(model->pipelineState(), PipelineState::Ready);
  model->settingsPanel().LanguageComboBoxSelectedIndex = 3;
  model->LanguageComboBoxChanged();
  // In Ready the line is rewritten without a tick, as in the dependency stage.
  EXPECT_EQ(view.screen.statusLine, "一切就绪！享受游戏吧！");
}

}  // namespace
