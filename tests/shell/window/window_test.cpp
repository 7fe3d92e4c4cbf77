/*
 * Drives the launcher's window with simulated clicks, keys and close requests, and checks both
 * what it shows and what it passes on. In the fixture's tests a change to the fake update state
 * reaches the window through a tick of the view model, and often needs events processed before a
 * property is read. In the other direction, a click goes through the view model to the fakes for
 * services, system and ini file, which record it. The two resource tests use no fixture: they look
 * at what is compiled into the program.
 */
#include "shell/window/window_front_end.h"

#include <QImage>
#include <QSignalSpy>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/launcher_ini.h"
#include "shell/window/window_fixture.h"
#include "support/temp_dir.h"
#include "ui/text_format.h"

namespace window_testing {
namespace {

using GameLauncher::PipelineState;

TEST(WindowResources, EveryImageIsCompiledInWithItsFormatAndSize) {
  struct Expected {
    const char* name;
    const char* format;
    int width;
    int height;
  };
  // The sizes agree with those the layout test below expects of the buttons, such as 42 by 40 in
  // the header and 162 by 162 for Play. The hover and normal pictures of a button are equally
  // large, so swapping them shifts nothing.
  const Expected images[] = {
      {"background.jpg", "jpeg", 800, 566},
      {"background-button-link.png", "png", 113, 40},
      {"background-button-link-hover.png", "png", 113, 40},
      {"header_button_close_hover.png", "png", 42, 40},
      {"header_button_close_normal.png", "png", 42, 40},
      {"header_button_minimize_hover.png", "png", 42, 40},
      {"header_button_minimize_normal.png", "png", 42, 40},
      {"header_button_repair_hover.png", "png", 42, 40},
      {"header_button_repair_normal.png", "png", 42, 40},
      {"header_button_settings_hover.png", "png", 42, 40},
      {"header_button_settings_normal.png", "png", 42, 40},
      {"icon_apply.png", "png", 25, 25},
      {"icon_cancel.png", "png", 25, 25},
      {"icon_comment.png", "png", 25, 25},
      {"icon_globe.png", "png", 25, 25},
      {"icon_repair.png", "png", 25, 25},
      {"play_button_disable.png", "png", 162, 162},
      {"play_button_hover.png", "png", 162, 162},
      {"play_button_icon.png", "png", 55, 56},
      {"play_button_normal.png", "png", 162, 162},
      {"social_discord.png", "png", 30, 28},
      {"social_discord_hover.png", "png", 30, 28},
      {"social_facebook.png", "png", 30, 28},
      {"social_facebook_hover.png", "png", 30, 28},
      {"social_instagram.png", "png", 30, 28},
      {"social_instagram_hover.png", "png", 30, 28},
      {"social_tiktok.png", "png", 30, 28},
      {"social_tiktok_hover.png", "png", 30, 28},
      {"social_youtube.png", "png", 30, 28},
      {"social_youtube_hover.png", "png", 30, 28},
  };
  for (const Expected& image : images) {
    SCOPED_TRACE(image.name);
    // The leading ":/" names a resource inside the program, so a picture that exists only on disk
    // does not pass.
    const QString path =
        QStringLiteral(":/Quillmere/Launcher/Images/") + QString::fromLatin1(image.name);
    QImage loaded;
    // A picture that fails to load ends the test, since it has no size to compare. A wrong size
    // only marks a failure, and the rest of the table is still checked.
    ASSERT_TRUE(loaded.load(path, image.format));
    EXPECT_EQ(loaded.width(), image.width);
    EXPECT_EQ(loaded.height(), image.height);
  }
}

// The markup comes compiled with the program, so loading the window compiles nothing: Qt keeps
// what it compiles at run time in its cache directory, which stays empty.
TEST(WindowResources, MarkupLoadsWithoutCompiling) {
  testing_support::TempDir cache;
  const char* previous = std::getenv("XDG_CACHE_HOME");
  // The value is copied before the variable is overwritten, because getenv() returns a pointer
  // into the environment, which setenv() may change. After that, the pointer only tells whether
  // the variable was set at all.
  const std::string restore = previous != nullptr ? previous : "";
  setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  {
    // The front end lives in its own block, so it is destroyed before the directory is searched
    // and the variable is restored. Files written while it shuts down are found too.
    shell::WindowFrontEnd frontEnd("launcher", {});
    const auto loaded = frontEnd.Load();
    EXPECT_TRUE(loaded) << loaded.error();
  }
  // A variable that was not set before is removed again and not left as an empty string, as the
  // tests that run later share this environment.
  previous != nullptr ? setenv("XDG_CACHE_HOME", restore.c_str(), 1) : unsetenv("XDG_CACHE_HOME");

  std::vector<std::string> compiled;
  std::error_code error;
  // Both the constructor and increment() report through the error code instead of throwing, and an
  // error ends the loop.
  for (std::filesystem::recursive_directory_iterator entry(cache.path(), error), end;
       !error && entry != end; entry.increment(error)) {
    // Only files count as compiled output. An empty directory created in the cache is no failure.
    if (entry->is_regular_file()) compiled.push_back(entry->path().filename().string());
  }
  EXPECT_TRUE(compiled.empty()) << "compiled at run time: " << testing::PrintToString(compiled);
}

TEST_F(WindowTest, WindowIsBorderlessFixedAndTitled) {
  EXPECT_EQ(window().title(), QStringLiteral("Quillmere - Launcher"));
  EXPECT_EQ(window().size(), QSize(800, 566));
  // Equal lower and upper limits are what keep the window from being resized; its present size
  // alone would not show that.
  EXPECT_EQ(window().minimumSize(), QSize(800, 566));
  EXPECT_EQ(window().maximumSize(), QSize(800, 566));
  EXPECT_TRUE(window().flags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(WindowTest, NamedElementsExistWithTheirSizes) {
  struct Expected {
    const char* name;
    int width;  // 0: not fixed by the layout
    int height;
  };
  const Expected elements[] = {
      {"MainContent", 800, 566},         {"SettingContent", 800, 566},
      {"PlayButton", 162, 162},          {"RepairButton", 42, 40},
      {"SettingsButton", 42, 40},        {"MinimizeButton", 42, 40},
      {"CloseButton", 42, 40},           {"DiscordButton", 30, 28},
      {"FacebookButton", 30, 28},        {"InstagramButton", 30, 28},
      {"TiktokButton", 30, 28},          {"YoutubeButton", 30, 28},
      {"WebSiteButton", 113, 40},        {"SupportButton", 113, 40},
      {"SettingPanel", 400, 414},        {"UsernameTextBox", 0, 28},
      {"ResolutionComboBox", 0, 28},     {"LanguageComboBox", 0, 28},
      {"ApplyButton", 100, 48},          {"CancelButton", 100, 48},
      {"PlayGameButtonTextBlock", 0, 0}, {"VersionTextBlock", 0, 0},
      {"UpdateStateTextBlock", 0, 0},    {"UpdateStatisticTextBlock", 0, 0},
      {"WebSiteButtonTextBlock", 0, 0},  {"SupportButtonTextBlock", 0, 0},
      {"UpdateProgressBar", 0, 0},       {"ProgressPercentTextBlock", 0, 0},
      {"UsernameTextBlock", 0, 0},       {"ResolutionTextBlock", 0, 0},
      {"LanguageTextBlock", 0, 0},       {"AudioOptionsTextBlock", 0, 0},
      {"SoundCheckBox", 0, 0},           {"MusicCheckBox", 0, 0},
      {"VolumeLevelTextBlock", 0, 0},    {"WindowOptionsTextBlock", 0, 0},
      {"WindowModeCheck", 0, 0},         {"ApplyButtonTextBlock", 0, 0},
      {"CancelButtonTextBlock", 0, 0},   {"DownloadRateComboBox", 0, 28},
      {"DownloadRateTextBlock", 0, 0},
  };
  model->OpenSettings();  // lays out the panel
  QCoreApplication::processEvents();
  for (const Expected& element : elements) {
    SCOPED_TRACE(element.name);
    QQuickItem* item = Item(element.name);
    ASSERT_NE(item, nullptr);
    // A 0 in the table skips the comparison, so for such an element the test asks only that it
    // exists. UsernameTextBox, for example, must be 28 high but may have any width.
    if (element.width != 0) {
      EXPECT_EQ(item->width(), element.width);
    }
    if (element.height != 0) {
      EXPECT_EQ(item->height(), element.height);
    }
  }
}

TEST_F(WindowTest, TextsFollowTheLanguage) {
  struct Caption {
    const char* element;
    GameLauncher::TextId text;
  };
  const Caption captions[] = {
      {"WebSiteButtonTextBlock", GameLauncher::TextId::WebSiteButton},
      {"SupportButtonTextBlock", GameLauncher::TextId::SupportButton},
      {"PlayGameButtonTextBlock", GameLauncher::TextId::PlayButton},
      {"UsernameTextBlock", GameLauncher::TextId::UsernameLabel},
      {"LanguageTextBlock", GameLauncher::TextId::LanguageLabel},
      {"SoundCheckBox", GameLauncher::TextId::AudioEffectsOption},
      {"WindowModeCheck", GameLauncher::TextId::WindowedModeOption},
      {"CancelButtonTextBlock", GameLauncher::TextId::DismissButton},
  };
  for (int language = 0; language < GameLauncher::kTextLanguageCount; ++language) {
    SCOPED_TRACE(language);
    GameLauncher::SetCurrentLanguage(language);
    // Setting the language changes which texts GetText() returns, but the window keeps its
    // captions until the view model refreshes them. Left out, the second round of the loop would
    // still find the first language.
    model->RefreshTexts();
    for (const Caption& caption : captions) {
      // GetText() without a language uses the current one, so the expected text changes along with
      // the loop.
      EXPECT_EQ(Property(caption.element, "text").toString(),
                QString::fromUtf8(GameLauncher::GetText(caption.text)))
          << caption.element;
    }
  }
}

TEST_F(WindowTest, PlayIsEnabledOnlyWhenReady) {
  // Before the first tick the pipeline has not reached Ready, so Play starts out disabled.
  EXPECT_FALSE(Property("PlayButton", "enabled").toBool());
  services.update.state = update::UpdateState::Scanning;
  TickUntil(PipelineState::Updating);
  EXPECT_FALSE(Property("PlayButton", "enabled").toBool());

  // The click lands on the disabled button and must have no effect. The same click below, after
  // ReachReady(), launches the game once.
  Click(CentreOf("PlayButton"));
  EXPECT_EQ(services.launches, 0);

  ReachReady();
  EXPECT_TRUE(Property("PlayButton", "enabled").toBool());
  Click(CentreOf("PlayButton"));
  EXPECT_EQ(services.launches, 1);
  EXPECT_EQ(frontEnd->view().exitCode(), 0);
}

TEST_F(WindowTest, OpenSettingsPanelTakesTheClicksMeantForPlay) {
  ReachReady();
  Click(CentreOf("SettingsButton"));
  ASSERT_TRUE(Property("SettingContent", "visible").toBool());

  // The click goes to the point where Play would be. The panel covers the whole window and takes
  // it, so after Cancel the very same click gets through.
  Click(CentreOf("PlayButton"));
  EXPECT_EQ(services.launches, 0);

  Click(CentreOf("CancelButton"));
  EXPECT_FALSE(Property("SettingContent", "visible").toBool());
  Click(CentreOf("PlayButton"));
  EXPECT_EQ(services.launches, 1);
}

// Each part of the screen state announces only its own change, so that a tick that moves the bar
// re-evaluates no caption.
TEST_F(WindowTest, ScreenStateAnnouncesOnlyThePartsThatChanged) {
  shell::ScreenBridge& screen = frontEnd->screen();
  QSignalSpy captions(&screen, &shell::ScreenBridge::CaptionsChanged);
  QSignalSpy status(&screen, &shell::ScreenBridge::StatusLineChanged);
  QSignalSpy bar(&screen, &shell::ScreenBridge::ProgressPercentChanged);
  // Starting from a copy of the state now on screen makes the two fields set below the only
  // differences. A state built from scratch would change the captions too and spoil the count.
  GameLauncher::ScreenState state = model->screen();
  state.statusLine = "Updating files: 12.00%";
  state.progressPercent = 12;
  frontEnd->view().ShowScreen(state);
  // The second call passes an equal state and must announce nothing, so both counts stay at 1.
  frontEnd->view().ShowScreen(state);
  EXPECT_EQ(status.count(), 1);
  EXPECT_EQ(bar.count(), 1);
  EXPECT_EQ(captions.count(), 0);
  Settle();
  EXPECT_EQ(Property("UpdateStateTextBlock", "text").toString(),
            QStringLiteral("Updating files: 12.00%"));
}

TEST_F(WindowTest, PercentageShowsTheBarWithoutDecimals) {
  GameLauncher::ScreenState state = model->screen();
  // The number at the bar has no decimals, unlike the status line with its "12.00%": 43.4 is shown
  // as "43%".
  state.progressPercent = 43.4;
  frontEnd->view().ShowScreen(state);
  QCoreApplication::processEvents();
  EXPECT_EQ(Property("ProgressPercentTextBlock", "text").toString(), QStringLiteral("43%"));
  state.progressPercent = 100;
  frontEnd->view().ShowScreen(state);
  QCoreApplication::processEvents();
  EXPECT_EQ(Property("ProgressPercentTextBlock", "text").toString(), QStringLiteral("100%"));
}

TEST_F(WindowTest, PressOnTheBackgroundMovesTheWindowAndPressOnAControlDoesNot) {
  // The signal is looked up by its name at run time. A misspelt name would leave the count at 0
  // and satisfy the checks on the controls, but the count of 1 at the end would then fail.
  QSignalSpy moves(&window(), SIGNAL(moveStarted()));
  const QPoint start = window().position();

  // Press and release at the same point also work the control. The order of the calls below
  // therefore matters: SettingsButton opens the panel that holds the next controls, and
  // CancelButton closes it.
  auto press = [this, &moves](const char* element) {
    const QPoint point = CentreOf(element);
    QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, point);
    QCoreApplication::processEvents();
    EXPECT_EQ(moves.count(), 0) << element;
  };
  press("WebSiteButton");
  press("DiscordButton");
  press("SettingsButton");
  ASSERT_TRUE(Property("SettingContent", "visible").toBool());
  press("UsernameTextBox");
  press("ResolutionComboBox");
  QTest::keyClick(&window(), Qt::Key_Escape);  // closes the combo box's list
  press("SoundCheckBox");
  press("CancelButton");
  ASSERT_FALSE(Property("SettingContent", "visible").toBool());
  EXPECT_EQ(moves.count(), 0);
  EXPECT_EQ(window().position(), start);

  // Without a window manager to hand the move to, the window follows the mouse itself. Once the
  // window has moved with it, the cursor is back at its press point in window coordinates.
  const QPoint background(400, 160);
  Settle();
  QTest::mousePress(&window(), Qt::LeftButton, Qt::NoModifier, background);
  // The press is at (400, 160) and the pointer goes to (430, 180), so the window has to move by
  // (30, 20). The release is again at (400, 160), because the window has by then caught up with
  // the pointer.
  QTest::mouseMove(&window(), background + QPoint(30, 20));
  QTest::mouseRelease(&window(), Qt::LeftButton, Qt::NoModifier, background);
  QCoreApplication::processEvents();
  EXPECT_EQ(moves.count(), 1);
  EXPECT_EQ(window().position(), start + QPoint(30, 20));
}

TEST_F(WindowTest, CommandsReachTheViewModelWithTheirParameters) {
  Click(CentreOf("DiscordButton"));
  Click(CentreOf("YoutubeButton"));
  Click(CentreOf("WebSiteButton"));
  // Three addresses must be there before they are read by index. Their order is that of the
  // clicks, so a button wired to a neighbour's address is noticed.
  ASSERT_EQ(system.openedAddresses.size(), 3u);
  EXPECT_EQ(system.openedAddresses[0], "https://social.example.test/discord");
  EXPECT_EQ(system.openedAddresses[1], "https://social.example.test/youtube");
  EXPECT_EQ(system.openedAddresses[2], "https://www.example.test");
}

TEST_F(WindowTest, SettingsValuesFlowBothWays) {
  // This comes before the panel opens, because the panel reads the ini file at that moment.
  ini.WriteLoginId("stored-name");
  model->OpenSettings();
  QCoreApplication::processEvents();
  EXPECT_EQ(Property("UsernameTextBox", "text").toString(), QStringLiteral("stored-name"));

  // The player edits the name and the check box; Apply stores what the window shows.
  QQuickItem* box = Item("UsernameTextBox");
  ASSERT_NE(box, nullptr);
  Click(CentreOf("UsernameTextBox"));
  // The click at the centre of the box may put the cursor anywhere in the text. End moves it
  // behind the name, so the digit gives "stored-name2".
  QTest::keyClick(&window(), Qt::Key_End);
  QTest::keyClick(&window(), Qt::Key_2);
  Click(CentreOf("SoundCheckBox"));
  // The view model has the new values before Apply is pressed, as the controls pass on each change
  // at once. The check box starts ticked, so one click clears it.
  EXPECT_EQ(model->settingsPanel().UsernameTextBoxValue, "stored-name2");
  EXPECT_FALSE(model->settingsPanel().SoundCheckBoxIsChecked);

  Click(CentreOf("ApplyButton"));
  // Only Apply writes to the ini file; the panel closes with it.
  EXPECT_EQ(ini.ReadLoginId(), "stored-name2");
  EXPECT_FALSE(Property("SettingContent", "visible").toBool());
}

TEST_F(WindowTest, LanguageChoicePreviewsAndCancelRestores) {
  model->OpenSettings();
  QCoreApplication::processEvents();
  QObject* combo = Element(window(), "LanguageComboBox");
  ASSERT_NE(combo, nullptr);
  // The player picks "Português" with the keyboard, as with the mouse: the combo box activates it.
  QQuickItem* comboItem = Item("LanguageComboBox");
  ASSERT_NE(comboItem, nullptr);
  comboItem->forceActiveFocus();
  // One step down from index 0, English, selects index 1, Portuguese. Both the view model and the
  // combo box must agree on it, and the caption of Play changes before anything is applied.
  QTest::keyClick(&window(), Qt::Key_Down);
  QCoreApplication::processEvents();
  EXPECT_EQ(model->settingsPanel().LanguageComboBoxSelectedIndex, 1);
  EXPECT_EQ(combo->property("currentIndex").toInt(), 1);
  EXPECT_EQ(Property("PlayGameButtonTextBlock", "text").toString(),
            QString::fromUtf8(GameLauncher::GetText(GameLauncher::TextId::PlayButton,
                                                    GameLauncher::TextLanguage::Portuguese)));

  Click(CentreOf("CancelButton"));
  EXPECT_EQ(Property("PlayGameButtonTextBlock", "text").toString(),
            QString::fromUtf8(GameLauncher::GetText(GameLauncher::TextId::PlayButton,
                                                    GameLauncher::TextLanguage::English)));
}

TEST_F(WindowTest, MessageBoxAnswersReachTheCallbackOneBoxAtATime) {
  std::vector<GameLauncher::MessageBoxResult> answers;
  auto record = [&answers](GameLauncher::MessageBoxResult result) { answers.push_back(result); };
  frontEnd->view().ShowMessageBox("Exit", "Leave now?", GameLauncher::MessageBoxButtons::YesNo,
                                  record);
  // The second box is requested while the first is still open, so it has to wait. Both use the
  // same callback, and the order of the answers shows which box each came from.
  frontEnd->view().ShowMessageBox("Error", "Second", GameLauncher::MessageBoxButtons::Ok, record);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Property("MessageBox", "visible").toBool());

  // While a box is up, the main content takes no clicks.
  ReachReady();
  // Play is enabled by now, so it is the open box alone that keeps this click from launching the
  // game.
  Click(CentreOf("PlayButton"));
  EXPECT_EQ(services.launches, 0);

  Click(CentreOf("MessageBoxNoButton"));
  // Closing the first box brings up the second but must not answer it, so there is one answer so
  // far.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], GameLauncher::MessageBoxResult::No);
  EXPECT_TRUE(Property("MessageBox", "visible").toBool());  // the second box

  Click(CentreOf("MessageBoxOkButton"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], GameLauncher::MessageBoxResult::Ok);
  EXPECT_FALSE(Property("MessageBox", "visible").toBool());
}

// The parameter is the language's index as SetCurrentLanguage() takes it. Each TEST_P of this
// class runs once for every index listed in its INSTANTIATE_TEST_SUITE_P below.
class WindowInEachLanguage : public WindowTest, public ::testing::WithParamInterface<int> {};

// While the blob host is away the status line says so; once the update has failed, the window
// offers Retry, which starts a new launcher and leaves update.ini alone.
TEST_P(WindowInEachLanguage, RetryStateAndRetryAction) {
  GameLauncher::SetCurrentLanguage(GetParam());
  model->RefreshTexts();
  // An installed version is written first, so that update.ini has content whose bytes can be
  // compared after the retry.
  config::WriteInstalledCommit(ini.updateIni(), {"0123456789abcdef0123456789abcdef", "1.0.2"});
  const std::string installed = testing_support::ReadFileBytes(paths.updateIniPath);

  DownloadWithTheHostAway(3);
  // The 3 handed to the fixture comes back as the first number in the status line, with 6 as the
  // second. Text and numbers are put together here in the current language, as the window must
  // show them.
  EXPECT_EQ(Property("UpdateStateTextBlock", "text").toString(),
            QString::fromStdString(GameLauncher::Format(
                GameLauncher::GetText(GameLauncher::TextId::DownloadServerUnreachable), 3, 6)));
  // While the download is still being tried again there is nothing for the player to do. The
  // button appears only once the state is Failed.
  EXPECT_FALSE(Item("RetryButton")->isVisible());

  services.update.state = update::UpdateState::Failed;
  model->Tick();
  Settle();
  EXPECT_EQ(Property("UpdateStateTextBlock", "text").toString(),
            QString::fromUtf8(GameLauncher::GetText(GameLauncher::TextId::UpdateFailed)));
  ASSERT_TRUE(Item("RetryButton")->isVisible());
  EXPECT_EQ(Property("RetryButtonTextBlock", "text").toString(),
            QString::fromUtf8(GameLauncher::GetText(GameLauncher::TextId::RetryButton)));
  // The caption fits its button.
  EXPECT_LE(Property("RetryButtonTextBlock", "implicitWidth").toReal(),
            Item("RetryButton")->width());

  // Retry has two effects that belong together: a new launcher is started and this one ends with
  // exit code 0.
  Click(CentreOf("RetryButton"));
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_EQ(frontEnd->view().exitCode(), 0);
  EXPECT_EQ(testing_support::ReadFileBytes(paths.updateIniPath), installed);
}

// The header's picture-only buttons show their hints under the pointer, in the current language.
TEST_P(WindowInEachLanguage, HeaderButtonsShowTheirHints) {
  GameLauncher::SetCurrentLanguage(GetParam());
  model->RefreshTexts();
  const struct {
    const char* button;
    GameLauncher::TextId text;
  } hints[] = {
      {"RepairButton", GameLauncher::TextId::RepairToolTip},
      {"SettingsButton", GameLauncher::TextId::AppSettingsButton},
      {"MinimizeButton", GameLauncher::TextId::MinimizeButton},
      {"CloseButton", GameLauncher::TextId::CloseButton},
  };
  for (const auto& hint : hints) {
    SCOPED_TRACE(hint.button);
    QObject* popup = HintOf(hint.button);
    ASSERT_NE(popup, nullptr);
    // The hint must be hidden before the pointer arrives, or its being visible afterwards would
    // say nothing about hovering.
    EXPECT_FALSE(popup->property("visible").toBool());
    HoverOver(hint.button);
    EXPECT_TRUE(HintShows(hint.button));
    EXPECT_EQ(popup->property("text").toString(),
              QString::fromUtf8(GameLauncher::GetText(hint.text)));
    // Inside the window, whatever the language's length.
    const QRectF box(popup->property("x").toReal(), popup->property("y").toReal(),
                     popup->property("width").toReal(), popup->property("height").toReal());
    // The hint's position is relative to its button, so it is mapped to the window before the
    // edges are compared. A hint 80 wide at x = -40 on a button at x = 750 starts at 710 and ends
    // at 790, within the width of 800.
    const QPointF origin = Item(hint.button)->mapToScene(box.topLeft());
    EXPECT_GE(origin.x(), 0);
    EXPECT_LE(origin.x() + box.width(), window().width());
    // Moving the pointer to the background must hide the hint again and gives the next button a
    // fresh start.
    HoverOver("Background");
    EXPECT_FALSE(popup->property("visible").toBool());
  }
  // Nothing happened on the way.
  EXPECT_EQ(services.relaunches, 0);
}

// The window's taskbar button follows the download through the platform: its progress as it
// grows, paused and resumed, and nothing once the update has finished; an update that fails
// leaves its last progress as an error.
TEST_F(WindowTest, TaskbarButtonFollowsTheDownload) {
  using platform::TaskbarProgress;
  using platform::TaskbarState;
  // 100 of 1000 bytes is the first entry in the list below, {Progress, 100}.
  Downloading(100, 1000);
  model->Tick();  // nothing changed: nothing new on the button
  services.update.bytesDownloaded = 452;
  model->Tick();
  Click(CentreOf("PauseButton"));
  // Pausing has already put {Paused, 452} on the button, and this tick must not repeat it.
  model->Tick();
  Click(CentreOf("PauseButton"));
  // The resumed download first shows its old 452 again, then 1000. Finishing is a separate step,
  // which clears the button with {None, 0}.
  services.update.bytesDownloaded = 1000;
  model->Tick();
  services.update.state = update::UpdateState::Finished;
  model->Tick();
  EXPECT_EQ(system.taskbar, (std::vector<TaskbarProgress>{{TaskbarState::Progress, 100},
                                                          {TaskbarState::Progress, 452},
                                                          {TaskbarState::Paused, 452},
                                                          {TaskbarState::Progress, 452},
                                                          {TaskbarState::Progress, 1000},
                                                          {TaskbarState::None, 0}}));
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(system.taskbarWindows.empty());
  for (const std::uintptr_t shown : system.taskbarWindows) {
    // The progress belongs to the taskbar button of one window, so each call must name this
    // window's own handle.
    EXPECT_EQ(shown, static_cast<std::uintptr_t>(window().winId()));
  }
}

TEST_F(WindowTest, FailedDownloadLeavesItsProgressAsAnErrorOnTheTaskbarButton) {
  using platform::TaskbarProgress;
  using platform::TaskbarState;
  Downloading(250, 1000);
  services.update.state = update::UpdateState::Failed;
  // The failing tick changes the state from Progress to Error and keeps the 250, so the button
  // still shows how far the download got.
  model->Tick();
  EXPECT_EQ(system.taskbar, (std::vector<TaskbarProgress>{{TaskbarState::Progress, 250},
                                                          {TaskbarState::Error, 250}}));
}

// These indices are written out and do not follow kTextLanguageCount, so a new language has to be
// added here as well.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, WindowInEachLanguage, ::testing::Values(0, 1, 2, 3));

// A close from the system (Alt+F4, the task bar) asks the close button's question while the
// update runs, and the window stays until the player says yes; without an update it closes.
TEST_F(WindowTest, SystemCloseAsksTheCloseButtonsQuestionDuringTheUpdate) {
  services.update.state = update::UpdateState::Downloading;
  model->Tick();
  model->Tick();
  // The question is asked only while the pipeline is in Updating, so the test stops here if the
  // two ticks did not get that far.
  ASSERT_EQ(model->pipelineState(), PipelineState::Updating);

  window().close();
  QCoreApplication::processEvents();
  // The close request is turned down and the question is opened in its place, so the window is
  // still visible.
  EXPECT_TRUE(window().isVisible());
  ASSERT_TRUE(Property("MessageBox", "visible").toBool());
  // Only this sentence has to occur in the message; other text around it is allowed.
  EXPECT_NE(Property("MessageBox", "message").toString().indexOf("Do you want to exit?"), -1);
  Click(CentreOf("MessageBoxNoButton"));
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(frontEnd->view().exitCode());

  // A second request must ask again, as the earlier No settled only the first one. After Yes the
  // window really closes and does not ask once more.
  window().close();
  QCoreApplication::processEvents();
  Click(CentreOf("MessageBoxYesButton"));
  EXPECT_EQ(frontEnd->view().exitCode(), 0);
  EXPECT_FALSE(window().isVisible());
}

TEST_F(WindowTest, SystemCloseWithoutAnUpdateEndsTheLauncher) {
  ReachReady();
  // In Ready there is no update to interrupt, so one request is enough: no question, exit code 0
  // and a closed window.
  window().close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Property("MessageBox", "visible").toBool());
  EXPECT_EQ(frontEnd->view().exitCode(), 0);
  EXPECT_FALSE(window().isVisible());
}

// A maintenance message comes from a plain-HTTP server: its markup is shown as it is, and an image
// it names is never fetched.
TEST_F(WindowTest, ServerTextIsShownLiterallyAndLoadsNothing) {
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port, so test runs do not get in each other's way. The
  // chosen number is read back below and put into the image's address.
  boost::asio::ip::tcp::acceptor listener(context, {boost::asio::ip::address_v4::loopback(), 0});
  // Non-blocking mode makes the accept() at the end return at once when nobody has connected;
  // otherwise the test would hang there whenever it should pass.
  listener.non_blocking(true);
  const std::string port = std::to_string(listener.local_endpoint().port());
  const auto noop = [](GameLauncher::MessageBoxResult) {};

  frontEnd->view().ShowMessageBox("Maintenance", "x", GameLauncher::MessageBoxButtons::Ok, noop);
  QCoreApplication::processEvents();
  // The width of a plain "x" is the measure for the comparison below. Its box is then closed,
  // because the next one would otherwise wait behind it.
  const double plainWidth = Property("MessageBoxMessageText", "contentWidth").toDouble();
  Click(CentreOf("MessageBoxOkButton"));

  const std::string markup = "<b>x</b><img src=\"http://127.0.0.1:" + port + "/a.png\">";
  frontEnd->view().ShowMessageBox("Maintenance", markup, GameLauncher::MessageBoxButtons::Ok, noop);
  // Twenty rounds of at least 25 ms give the window about half a second in which a fetch of the
  // image would begin.
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::processEvents();
    QTest::qWait(25);
  }
  EXPECT_EQ(Property("MessageBoxMessageText", "text").toString().toStdString(), markup);
  // The text property returns the markup whether or not it is interpreted, so the width has to
  // decide. Read as markup, the message would be little more than a bold "x"; shown literally, it
  // is over forty characters long.
  EXPECT_GT(Property("MessageBoxMessageText", "contentWidth").toDouble(), 10 * plainWidth);
  boost::system::error_code error;
  boost::asio::ip::tcp::socket peer(context);
  listener.accept(peer, error);
  // The system completes a connection to a listening port even before accept() is called. A fetch
  // would therefore be waiting here, and would_block means that none was started.
  EXPECT_EQ(error, boost::asio::error::would_block) << "the window fetched the image";
  Click(CentreOf("MessageBoxOkButton"));
}

TEST_F(WindowTest, ResolutionComboHoldsTheViewModelsModes) {
  QObject* combo = Element(window(), "ResolutionComboBox");
  ASSERT_NE(combo, nullptr);
  // The count is asked of the combo box itself, so it shows that the view model's list has arrived
  // in the control.
  EXPECT_EQ(combo->property("count").toInt(), 4);
}

}  // namespace
}  // namespace window_testing
