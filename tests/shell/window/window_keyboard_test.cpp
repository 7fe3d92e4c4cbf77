// The window driven from the keyboard alone, and as a screen reader sees it through Qt's
// accessibility interface.

#include <QAccessible>
#include <QImage>
#include <string>
#include <vector>

#include "shell/window/window_fixture.h"

namespace window_testing {
namespace {

using GameLauncher::MessageBoxResult;
using GameLauncher::PipelineState;
using GameLauncher::TextId;
using GameLauncher::TextLanguage;

// The helpers turn key presses into window events and read the result back by object name, so a
// test names controls exactly as the markup does. The inherited window, model and fake services
// are shared by the steps of one test, and each step starts from the state the last one left.
class WindowKeyboardTest : public WindowTest {
 protected:
  // The key goes to the window and not to a chosen item, so whatever holds the focus decides what
  // happens. Pending events are then processed, so that a check on the next line sees the effect.
  void Press(Qt::Key key) {
    QTest::keyClick(&window(), key);
    QCoreApplication::processEvents();
  }

  // With no focused item the name is empty, so a comparison fails with a readable message instead
  // of following a null pointer.
  QString FocusedName() {
    QQuickItem* focused = window().activeFocusItem();
    return focused != nullptr ? focused->objectName() : QString();
  }

  // The language is passed explicitly and does not follow the launcher's current one: after a
  // switch to Portuguese, Text(id) still gives the English text.
  QString Text(TextId id, TextLanguage language = TextLanguage::English) {
    return QString::fromUtf8(GameLauncher::GetText(id, language));
  }

  // The pixels of `item` and a small margin around it, as the window shows them now.
  QImage Picture(QQuickItem* item) {
    const QImage frame = window().grabWindow();
    // An item's own coordinates start at its top left corner; the grabbed frame starts at the
    // window's. Mapping to the scene gives the item's place in the frame.
    const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // The rectangle is rounded outwards to whole pixels and widened by 4 on each side, so a focus
    // frame drawn just outside the control is in the picture too. A 42 by 40 button at whole
    // coordinates gives a picture of 50 by 48.
    return frame.copy(area.toAlignedRect().adjusted(-4, -4, 4, 4));
  }

  bool SettingsOpen() { return Property("SettingContent", "visible").toBool(); }
  bool BoxOpen() { return Property("MessageBox", "visible").toBool(); }
};

TEST_F(WindowKeyboardTest, EnterPressesPlayOnlyWhileItIsEnabled) {
  services.update.state = update::UpdateState::Scanning;
  TickUntil(PipelineState::Updating);
  // Qt tells the main Enter key (Key_Return) from the one on the number pad (Key_Enter), so both
  // are tried.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) Press(key);
  EXPECT_EQ(services.launches, 0);
  EXPECT_FALSE(BoxOpen()) << "a disabled Play button is not pressed at all";

  ReachReady();
  model->OpenSettings();
  QCoreApplication::processEvents();
  Press(Qt::Key_Return);
  EXPECT_EQ(services.launches, 0) << "the settings panel covers Play";

  Press(Qt::Key_Escape);
  ASSERT_FALSE(SettingsOpen());
  // The same key now launches, which shows that the zeros above came from the disabled button and
  // the covering panel, not from keys that got lost.
  Press(Qt::Key_Return);
  EXPECT_EQ(services.launches, 1);
  EXPECT_EQ(frontEnd->view().exitCode(), 0);
}

TEST_F(WindowKeyboardTest, EscapeClosesTheSettingsPanelAsCancelDoes) {
  // The name has to be stored before the panel opens, because opening is when the panel takes its
  // values from the ini file.
  ini.WriteLoginId("stored-name");
  Click(CentreOf("SettingsButton"));
  ASSERT_TRUE(SettingsOpen());

  // The player edits the name and previews Portuguese from the keyboard.
  Item("UsernameTextBox")->forceActiveFocus();
  // End puts the cursor behind the loaded name, so the X is added to it and the box differs from
  // what is stored.
  QTest::keyClick(&window(), Qt::Key_End);
  QTest::keyClick(&window(), Qt::Key_X);
  Item("LanguageComboBox")->forceActiveFocus();
  Press(Qt::Key_Down);
  // The preview must be in effect here. Otherwise the English caption expected after Escape would
  // prove nothing about undoing it.
  ASSERT_EQ(Property("PlayGameButtonTextBlock", "text").toString().toStdString(),
            GameLauncher::GetText(TextId::PlayButton, TextLanguage::Portuguese));

  // The first Escape only closes an open drop-down list.
  Click(CentreOf("ResolutionComboBox"));
  ASSERT_TRUE(Item("ResolutionComboBox")
                  ->property("popup")
                  .value<QObject*>()
                  ->property("visible")
                  .toBool());
  // The open list takes this Escape, so the panel needs a second one. A single Escape that closed
  // both would throw away the player's edits.
  Press(Qt::Key_Escape);
  EXPECT_TRUE(SettingsOpen());

  Press(Qt::Key_Escape);
  EXPECT_FALSE(SettingsOpen());
  EXPECT_EQ(Property("PlayGameButtonTextBlock", "text").toString().toStdString(),
            GameLauncher::GetText(TextId::PlayButton, TextLanguage::English));
  EXPECT_EQ(ini.ReadLoginId(), "stored-name");

  // Opening the panel again shows whether the edit was dropped: the box must hold the stored name,
  // and the language must be back at index 0, English.
  Click(CentreOf("SettingsButton"));
  EXPECT_EQ(Property("UsernameTextBox", "text").toString().toStdString(), "stored-name");
  EXPECT_EQ(Property("LanguageComboBox", "currentIndex").toInt(), 0);
}

TEST_F(WindowKeyboardTest, EscapeAnswersAMessageBoxAsItsClose) {
  struct Case {
    GameLauncher::MessageBoxButtons buttons;
    MessageBoxResult answer;
  };
  // Escape gives the answer that agrees to nothing where there is one: No for a Yes/No box. A box
  // with Ok alone can only answer Ok.
  for (const Case& test : {Case{GameLauncher::MessageBoxButtons::Ok, MessageBoxResult::Ok},
                           Case{GameLauncher::MessageBoxButtons::YesNo, MessageBoxResult::No}}) {
    // Over the settings panel, Escape answers the box and leaves the panel open.
    model->OpenSettings();
    // The list is new for each case, so a size of 1 means that this box answered exactly once. The
    // callback holds a reference to it, so the box has to be answered before the round ends.
    std::vector<MessageBoxResult> answers;
    frontEnd->view().ShowMessageBox(
        "Caption", "Text", test.buttons,
        [&answers](MessageBoxResult result) { answers.push_back(result); });
    QCoreApplication::processEvents();
    ASSERT_TRUE(BoxOpen());
    Press(Qt::Key_Escape);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], test.answer);
    EXPECT_FALSE(BoxOpen());
    EXPECT_TRUE(SettingsOpen());
    // With the box gone, the next Escape reaches the panel. Closing it also lets the next case
    // start from a closed panel.
    Press(Qt::Key_Escape);
    EXPECT_FALSE(SettingsOpen());
  }

  // The close button's question during an update: Escape keeps the launcher running.
  services.update.state = update::UpdateState::Downloading;
  TickUntil(PipelineState::Updating);
  Click(CentreOf("CloseButton"));
  ASSERT_TRUE(BoxOpen());
  Press(Qt::Key_Escape);
  EXPECT_FALSE(BoxOpen());
  // Escape counted as No, so no exit code is set and the launcher goes on.
  EXPECT_FALSE(frontEnd->view().exitCode());
  EXPECT_TRUE(window().isVisible());
}

// Tab walks the controls row by row, left to right, and every stop looks different from the
// same control without focus.
TEST_F(WindowKeyboardTest, TabVisitsTheControlsInReadingOrderWithAVisibleFocus) {
  // Play has to be enabled for this walk, as Tab passes over disabled controls.
  ReachReady();
  Settle();

  // The walk expects the next Tab to land on the first name, and it leaves the focus on the last
  // one, which the steps after it rely on. An ASSERT in here ends only the walk and not the whole
  // test.
  auto walk = [this](const std::vector<const char*>& order) {
    std::vector<QImage> unfocused;
    // All pictures are taken before the first Tab, while none of the listed controls is drawn with
    // the focus.
    for (const char* name : order) unfocused.push_back(Picture(Item(name)));
    for (std::size_t i = 0; i < order.size(); ++i) {
      Press(Qt::Key_Tab);
      ASSERT_EQ(FocusedName().toStdString(), order[i]);
      EXPECT_NE(Picture(Item(order[i])), unfocused[i]) << order[i] << " shows no focus";
    }
    // After the last stop, one Tab must lead back to the first and one Backtab from there to the
    // last again. This also shows that no unlisted control sits between the two.
    Press(Qt::Key_Tab);
    EXPECT_EQ(FocusedName().toStdString(), order.front()) << "Tab wraps around";
    Press(Qt::Key_Backtab);
    EXPECT_EQ(FocusedName().toStdString(), order.back());
  };

  walk({"RepairButton", "SettingsButton", "MinimizeButton", "CloseButton", "PlayButton",
        "DiscordButton", "FacebookButton", "InstagramButton", "TiktokButton", "YoutubeButton",
        "WebSiteButton", "SupportButton"});

  // Space on the focused settings button opens the panel; Tab then stays inside it.
  while (FocusedName() != QStringLiteral("SettingsButton")) Press(Qt::Key_Tab);
  // The walk ended on SupportButton, so the loop above needs two Tabs: one wraps to RepairButton,
  // the next reaches SettingsButton.
  Press(Qt::Key_Space);
  ASSERT_TRUE(SettingsOpen());
  Settle();
  // None of the controls under the panel may turn up here: the wrap from CancelButton to
  // UsernameTextBox shows that Tab cannot leave the panel.
  walk({"UsernameTextBox", "ResolutionComboBox", "LanguageComboBox", "SoundCheckBox",
        "MusicCheckBox", "WindowModeCheck", "DownloadRateComboBox", "ApplyButton", "CancelButton"});

  // Enter on a focused button presses that button, here Cancel; the focus goes back to the
  // button that opened the panel.
  ASSERT_EQ(FocusedName().toStdString(), "CancelButton");
  // Enter starts the game only when no other button has the focus, so the launch count has to stay
  // at 0 here.
  Press(Qt::Key_Return);
  EXPECT_FALSE(SettingsOpen());
  EXPECT_EQ(services.launches, 0);
  EXPECT_EQ(FocusedName().toStdString(), "SettingsButton");
  // Tab goes on from the restored focus to the right-hand neighbour and does not start again at
  // the first control.
  Press(Qt::Key_Tab);
  EXPECT_EQ(FocusedName().toStdString(), "MinimizeButton");
}

// While files download, the pause control follows Support in the Tab order; Space on it pauses,
// and it then reads as the control that resumes: its name, its hint above it and its sign.
TEST_F(WindowKeyboardTest, PauseControlIsReachedByTabAndSaysWhatItDoes) {
  // Qt Quick leaves out part of its accessibility work while no screen reader is active, so the
  // test switches it on before asking for interfaces.
  QAccessible::setActive(true);
  EXPECT_FALSE(Item("PauseButton")->isVisible());
  Downloading(452, 1000);
  Settle();
  ASSERT_TRUE(Item("PauseButton")->isVisible());
  // Qt's accessibility cache owns the interface, so nothing is deleted here. The same pointer is
  // asked again after the pause, to see the name change on a living control.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Item("PauseButton"));
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->role(), QAccessible::Button);
  EXPECT_EQ(face->text(QAccessible::Name), Text(TextId::PauseButton));

  while (FocusedName() != QStringLiteral("SupportButton")) Press(Qt::Key_Tab);
  // The picture is taken one stop early, while the focus is still on SupportButton.
  const QImage unfocused = Picture(Item("PauseButton"));
  Press(Qt::Key_Tab);
  ASSERT_EQ(FocusedName().toStdString(), "PauseButton");
  EXPECT_NE(Picture(Item("PauseButton")), unfocused) << "the pause control shows no focus";
  EXPECT_TRUE(HintShows("PauseButton"));
  QObject* hint = HintOf("PauseButton");
  EXPECT_EQ(hint->property("text").toString(), Text(TextId::PauseButton));
  // Above the control: below it is the window's edge.
  EXPECT_LT(hint->property("y").toReal() + hint->property("height").toReal(), 0);

  Press(Qt::Key_Space);
  // The fake services keep the argument of each pause request in order: true for pausing, false
  // for resuming.
  EXPECT_EQ(services.pauses, std::vector<bool>{true});
  Settle();
  EXPECT_EQ(face->text(QAccessible::Name), Text(TextId::ResumeButton));
  EXPECT_EQ(face->text(QAccessible::Description), Text(TextId::ResumeButton));
  EXPECT_EQ(hint->property("text").toString(), Text(TextId::ResumeButton));
  EXPECT_FALSE(Item("PauseSign")->isVisible());
  EXPECT_TRUE(Item("ResumeSign")->isVisible());
  // The download stands at 452 of 1000 bytes, which is 45.20 percent.
  EXPECT_EQ(Property("UpdateStateTextBlock", "text").toString(),
            QStringLiteral("Update paused: 45.20% complete"));

  Press(Qt::Key_Return);
  EXPECT_EQ(services.pauses, (std::vector<bool>{true, false}));
  Settle();
  EXPECT_TRUE(Item("PauseSign")->isVisible());
  EXPECT_EQ(FocusedName().toStdString(), "PauseButton");

  // By the mouse as well.
  Click(CentreOf("PauseButton"));
  EXPECT_EQ(services.pauses, (std::vector<bool>{true, false, true}));

  // The download ends: the control goes, and the bar has its full length again.
  const qreal shortBar = Item("UpdateProgressBar")->width();
  services.update.state = update::UpdateState::Finished;
  // The update finishes while it is paused. The tick that notices it hides the control and also
  // takes back the pause, which is the fourth entry, false, below; no click causes it.
  model->Tick();
  Settle();
  EXPECT_FALSE(Item("PauseButton")->isVisible());
  EXPECT_GT(Item("UpdateProgressBar")->width(), shortBar);
  EXPECT_EQ(services.pauses, (std::vector<bool>{true, false, true, false}));
}

TEST_F(WindowKeyboardTest, EveryControlHasAnAccessibleNameAndRole) {
  QAccessible::setActive(true);
  ReachReady();
  model->OpenSettings();
  // The slider is not among the panel's Tab stops in the walk above, so its row is made visible
  // here to have it checked as well.
  Item("VolumeRow")->setVisible(true);
  QCoreApplication::processEvents();

  struct Expected {
    const char* name;
    QAccessible::Role role;
    QString accessibleName;
  };
  // The trace puts the control's name into each failure message. A missing control or interface
  // ends the check at once, because the lines after it would use a null pointer.
  auto check = [this](const std::vector<Expected>& controls) {
    for (const Expected& control : controls) {
      SCOPED_TRACE(control.name);
      QQuickItem* item = Item(control.name);
      ASSERT_NE(item, nullptr);
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
      ASSERT_NE(face, nullptr);
      EXPECT_EQ(face->role(), control.role);
      EXPECT_EQ(face->text(QAccessible::Name).toStdString(), control.accessibleName.toStdString());
    }
  };
  // The five social networks are called by their own names in every language; the other names come
  // from the text table.
  const std::vector<Expected> english = {
      {"RepairButton", QAccessible::Button, Text(TextId::RepairButton)},
      {"SettingsButton", QAccessible::Button, Text(TextId::AppSettingsButton)},
      {"MinimizeButton", QAccessible::Button, Text(TextId::MinimizeButton)},
      {"CloseButton", QAccessible::Button, Text(TextId::CloseButton)},
      {"PlayButton", QAccessible::Button, Text(TextId::PlayButton)},
      {"DiscordButton", QAccessible::Button, "Discord"},
      {"FacebookButton", QAccessible::Button, "Facebook"},
      {"InstagramButton", QAccessible::Button, "Instagram"},
      {"TiktokButton", QAccessible::Button, "TikTok"},
      {"YoutubeButton", QAccessible::Button, "YouTube"},
      {"WebSiteButton", QAccessible::Button, Text(TextId::WebSiteButton)},
      {"SupportButton", QAccessible::Button, Text(TextId::SupportButton)},
      {"UsernameTextBox", QAccessible::EditableText, Text(TextId::UsernameLabel)},
      {"ResolutionComboBox", QAccessible::ComboBox, Text(TextId::ResolutionLabel)},
      {"LanguageComboBox", QAccessible::ComboBox, Text(TextId::LanguageLabel)},
      {"SoundCheckBox", QAccessible::CheckBox, Text(TextId::AudioEffectsOption)},
      {"MusicCheckBox", QAccessible::CheckBox, Text(TextId::MusicOption)},
      {"VolumeLevelSlider", QAccessible::Slider, Text(TextId::VolumeLabel)},
      {"WindowModeCheck", QAccessible::CheckBox, Text(TextId::WindowedModeOption)},
      {"DownloadRateComboBox", QAccessible::ComboBox, Text(TextId::DownloadRateLabel)},
      {"ApplyButton", QAccessible::Button, Text(TextId::ApplyButton)},
      {"CancelButton", QAccessible::Button, Text(TextId::DismissButton)},
  };
  check(english);

  // Names follow the language like the captions do.
  GameLauncher::SetCurrentLanguage(1);
  // Changing the current language does not by itself reach the window; RefreshTexts() passes the
  // new texts on.
  model->RefreshTexts();
  QCoreApplication::processEvents();
  check({{"CloseButton", QAccessible::Button, Text(TextId::CloseButton, TextLanguage::Portuguese)},
         {"PlayButton", QAccessible::Button, Text(TextId::PlayButton, TextLanguage::Portuguese)},
         {"UsernameTextBox", QAccessible::EditableText,
          Text(TextId::UsernameLabel, TextLanguage::Portuguese)},
         {"CancelButton", QAccessible::Button,
          Text(TextId::DismissButton, TextLanguage::Portuguese)}});

  // Whatever the table above forgets: every control that Tab can reach is announced.
  int reachable = 0;
  // The vector serves as a stack: take an item, push its children, look at the item. This goes
  // through the whole tree without recursion, hidden items included.
  std::vector<QQuickItem*> pending{window().contentItem()};
  while (!pending.empty()) {
    QQuickItem* item = pending.back();
    pending.pop_back();
    for (QQuickItem* child : item->childItems()) pending.push_back(child);
    // The children are already on the stack at this point, so a control inside a plain container
    // is found although the container itself is skipped.
    if (!item->activeFocusOnTab()) continue;
    ++reachable;
    SCOPED_TRACE(item->objectName().toStdString());
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
    EXPECT_NE(face->role(), QAccessible::NoRole);
    EXPECT_NE(face->role(), QAccessible::Client);
  }
  // The table has 22 rows. Fewer stops than that would mean that the search missed controls or
  // that one of them can no longer be reached by Tab.
  EXPECT_GE(reachable, static_cast<int>(english.size()));

  // A message box is announced as a dialog with its caption; its buttons carry their texts.
  frontEnd->view().ShowMessageBox("Exit", "Leave now?", GameLauncher::MessageBoxButtons::YesNo, {});
  QCoreApplication::processEvents();
  // The caption appears as it was passed in, while the buttons take the current language, which is
  // still Portuguese: "Sim" and "Não".
  check({{"MessageBox", QAccessible::Dialog, "Exit"},
         {"MessageBoxYesButton", QAccessible::Button, "Sim"},
         {"MessageBoxNoButton", QAccessible::Button, QString::fromUtf8("Não")}});
}

}  // namespace
}  // namespace window_testing
