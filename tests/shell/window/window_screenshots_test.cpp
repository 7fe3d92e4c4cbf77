// Pictures of the window in each pipeline state, in each language, and with the settings panel
// and a message box open, written into the build tree for people to look at. The test
// checks that each picture was rendered; the looks are for the eye.

#include <QDir>
#include <QImage>

#include "shell/window/window_fixture.h"

namespace window_testing {
namespace {

using GameLauncher::PipelineState;

constexpr const char* kLanguageSuffixes[] = {"en", "pt", "vi", "zh"};

class WindowScreenshots : public WindowTest, public ::testing::WithParamInterface<int> {
 protected:
  void Save(const std::string& name) {
    QCoreApplication::processEvents();
    const QImage image = window().grabWindow();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(800, 566));
    const QString directory = QStringLiteral(LAUNCHER_SCREENSHOT_DIR);
    QDir().mkpath(directory);
    const QString file = directory + "/" + QString::fromStdString(name) + ".png";
    EXPECT_TRUE(image.save(file, "PNG")) << file.toStdString();
  }

  void Language(int language) {
    GameLauncher::SetCurrentLanguage(language);
    model->RefreshTexts();
  }
};

TEST_P(WindowScreenshots, EachState) {
  const int language = GetParam();
  const std::string suffix = kLanguageSuffixes[language];
  {
    Language(language);
    Save(std::string("starting-") + suffix);

    services.update.state = update::UpdateState::Scanning;
    services.update.localVersion = "1.0.2";
    services.update.headVersion = "1.0.3";
    services.update.filesTotal = 1500;
    services.update.filesScanned = 651;
    TickUntil(PipelineState::Updating);
    model->Tick();
    Save(std::string("scanning-") + suffix);

    services.update.state = update::UpdateState::Downloading;
    services.update.bytesToDownload = 1288490188;
    services.update.bytesDownloaded = 559240533;
    services.transfer = {12.4 * 1024 * 1024, 58};
    model->Tick();
    Save(std::string("downloading-") + suffix);
    model->PauseButtonCommand();
    Settle();
    Save(std::string("paused-") + suffix);
    model->PauseButtonCommand();

    services.update.state = update::UpdateState::Finished;
    services.routesDone = false;
    TickUntil(PipelineState::ComputingRoutes);
    Save(std::string("routes-") + suffix);

    services.routesDone = true;
    TickUntil(PipelineState::Ready);
    Save(std::string("ready-") + suffix);

    model->OpenSettings();
    Save(std::string("settings-") + suffix);
    model->CancelSettings();
    Language(language);  // Chinese is never stored: cancelling went back to English

    frontEnd->view().ShowMessageBox(GameLauncher::GetText(GameLauncher::TextId::ErrorCaption),
                                    GameLauncher::GetText(GameLauncher::TextId::VcRuntimeX86Failed),
                                    GameLauncher::MessageBoxButtons::Ok, {});
    Save(std::string("message-") + suffix);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, WindowScreenshots, ::testing::Values(0, 1, 2, 3));

// The blob host away, the failed update with its Retry button, and a header button's hint.
TEST_P(WindowScreenshots, RetryStatesAndHints) {
  const int language = GetParam();
  const std::string suffix = kLanguageSuffixes[language];
  Language(language);
  DownloadWithTheHostAway(2);
  Save("retrying-" + suffix);

  services.update.state = update::UpdateState::Failed;
  model->Tick();
  Save("failed-" + suffix);

  HoverOver("RepairButton");
  EXPECT_TRUE(HintShows("RepairButton"));
  Save("hint-repair-" + suffix);
  HoverOver("CloseButton");
  EXPECT_TRUE(HintShows("CloseButton"));
  Save("hint-close-" + suffix);
}

// A fresh installation: no version yet, so no version line.
TEST_F(WindowScreenshots, FreshInstallationFails) {
  services.update.state = update::UpdateState::Failed;
  TickUntil(PipelineState::Updating);
  model->Tick();
  EXPECT_FALSE(Item("VersionTextBlock")->isVisible());
  Save("failed-fresh-en");
}

}  // namespace
}  // namespace window_testing
