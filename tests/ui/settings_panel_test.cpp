/*
 * Checks how the settings panel turns stored values into selections and writes them back on Apply.
 * A test seeds the ini file, the game config or the fake services, calls Make() to build the
 * model, then opens, edits, applies or cancels through the model. Results are read from the
 * stores, from the values the model pushed into the view, or from the calls the services recorded.
 * Make() must come before the model is used, and seeding must come before it where start-up itself
 * matters, because Make() already stores a default resolution. The display language is reached
 * through free functions, so it is state outside the model.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ui/display_language.h"
#include "ui/main_window_view_model.h"
#include "ui/text_table.h"
#include "view_model_fixture.h"

namespace {

using GameLauncher::CurrentLanguage;
using GameLauncher::DisplaySize;
using GameLauncher::SettingsValue;
using GameLauncher::TextLanguage;

// Adds readers for the stored side to the shared fixture, so that a test compares what was written
// and not only what the model holds.
class SettingsPanelTest : public ui_testing::ViewModelTest {
 protected:
  // What the game client would read from config.ini.
  std::pair<int, int> StoredResolution() const {
    // A resolution that was never written comes back as -1 x -1, which the tests use to prove that
    // nothing was stored.
    const config::StoredResolution stored = ini.ReadResolution();
    return {stored.width, stored.height};
  }
  // The raw text, so that an absent key is told from a written one.
  std::string StoredWindowMode() const {
    return ini.configIni().ReadString("OPTION", "WindowMode", "<absent>");
  }
  // An empty string here means that automatic routing was written, while "<absent>" means that the
  // key was never written.
  std::string StoredPreferredRoute() const {
    return ini.configIni().ReadString("NETWORK", "PreferredRouteIdentifier", "<absent>");
  }
  std::vector<std::string> ComboItems() const { return view.screen.resolutionItems; }
};

// The expected items follow the order of the mode list and are not sorted: 1152x864 stays last.
// Repeats are dropped even when they are not neighbours, as with the second 1024x768. With
// 1920x1080 current, 1600x1200 and 2560x1440 are too large, 640x480 and 640x360 are too small, and
// 1280x800, 1280x1024 and 1920x1200 have other shapes. The 16:9 match needs some tolerance:
// 1366/768 is about 1.7786 and 16/9 about 1.7778, yet 1366x768 is kept as wide.
TEST_F(SettingsPanelTest, ResolutionListKeeps4x3And16x9ModesUpToTheCurrentOne) {
  const struct {
    const char* name;
    DisplaySize current;
    std::vector<DisplaySize> modes;
    std::vector<std::string> items;
  } cases[] = {
      {"mixed",
       {1920, 1080},
       {{640, 480},
        {640, 360},
        {800, 600},
        {800, 600},
        {1024, 768},
        {1024, 576},
        {1280, 800},
        {1280, 1024},
        {1366, 768},
        {1600, 1200},
        {2560, 1440},
        {1280, 720},
        {1920, 1080},
        {1024, 768},
        {1920, 1200},
        {1152, 864}},
       {"800x600", "1024x768", "1024x576 (wide)", "1366x768 (wide)", "1280x720 (wide)",
        "1920x1080 (wide)", "1152x864"}},
      {"only 16:10 and 5:4", {1920, 1200}, {{1280, 800}, {1680, 1050}, {1280, 1024}}, {}},
      {"unknown current mode", {0, 0}, {{800, 600}, {1920, 1080}}, {}},
      {"degenerate modes", {1920, 1080}, {{0, 0}, {1000, 0}, {0, 700}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the items of the case before. The later cases expect an empty list, and leftovers
    // from the first one would blur that result.
    view = {};
    services.currentMode = c.current;
    services.modes = c.modes;
    Make();
    EXPECT_EQ(ComboItems(), c.items);
    // The sizes must agree before the entries are looked at; a mismatch ends the whole test, not
    // just this case.
    ASSERT_EQ(model->settingsPanel().resolutions().size(), c.items.size());
    for (const auto& entry : model->settingsPanel().resolutions()) {
      EXPECT_FLOAT_EQ(entry.aspect, static_cast<float>(entry.width) / entry.height);
    }
  }
}

// Neither mode is 4:3 or 16:9, so the list is empty. The selected index is still 0, which then
// names no entry, so Apply has to check the index against the list before it reads a resolution.
TEST_F(SettingsPanelTest, EmptyResolutionListStoresAndAppliesNoResolution) {
  services.modes = {{1280, 800}, {1280, 1024}};
  Make();
  EXPECT_EQ(StoredResolution(), std::make_pair(-1, -1));
  model->OpenSettings();
  EXPECT_EQ(model->settingsPanel().ResolutionComboBoxSelectedIndex, 0);
  model->ApplySettings();
  EXPECT_EQ(StoredResolution(), std::make_pair(-1, -1));
  EXPECT_EQ(StoredWindowMode(), "1");  // the rest was applied
}

// The choice depends on the position in the list as well as on size. On a 1920x1080 screen
// 1280x720 is stored although 1024x768 is taller, because 1280x720 comes later among the entries
// lower than 1080. On a 1024x1280 screen the last entry 1024 wide is 1024x576, and the one before
// it, 1024x768, is stored. Without a match the first entry is taken.
TEST_F(SettingsPanelTest, FirstRunStoresADefaultResolutionForTheScreen) {
  const std::vector<DisplaySize> usual = {{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
  const struct {
    const char* name;
    DisplaySize screen;
    std::vector<DisplaySize> modes;
    std::pair<int, int> stored;
  } cases[] = {
      {"landscape: highest below the screen height", {1920, 1080}, usual, {1280, 720}},
      {"single entry", {1920, 1080}, {{1920, 1080}}, {1920, 1080}},
      {"landscape, nothing lower than the screen",
       {1280, 720},
       {{1280, 720}, {1920, 1080}},
       {1280, 720}},
      {"square: the entry before the one as wide as the screen", {1280, 1280}, usual, {1024, 768}},
      {"portrait: the one before an equal width",
       {1024, 1280},
       {{800, 600}, {1024, 768}, {1024, 576}},
       {1024, 768}},
      {"portrait: a narrower entry gives the first",
       {1080, 1920},
       {{800, 600}, {1024, 768}, {1024, 576}},
       {800, 600}},
      {"portrait: nothing narrow enough", {900, 1600}, usual, {800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes each case a first run; otherwise the resolution stored by the case before would stand
    // and no default would be chosen.
    std::filesystem::remove(paths.configIniPath);
    // Large enough that the current mode removes nothing from the list, so only the screen size
    // decides the default.
    services.currentMode = {2560, 2560};
    services.screen = c.screen;
    services.modes = c.modes;
    Make();
    EXPECT_EQ(StoredResolution(), c.stored);
  }
}

TEST_F(SettingsPanelTest, StoredResolutionStandsUnlessHalfOfItIsMissing) {
  ini.WriteResolution(1024, 768);
  Make();
  EXPECT_EQ(StoredResolution(), std::make_pair(1024, 768));

  // A stored value outside the list is the player's choice too.
  ini.WriteResolution(3000, 2000);
  Make();
  EXPECT_EQ(StoredResolution(), std::make_pair(3000, 2000));

  // A damaged width reads as not set, and the default replaces both.
  ini.configIni().WriteString("GRAPHICS", "ResolutionWidth", "1920x");
  Make();
  EXPECT_EQ(StoredResolution(), std::make_pair(1280, 720));
}

TEST_F(SettingsPanelTest, OpenLoadsEveryValueAndShowsThePanel) {
  ini.configIni().WriteString("LOGIN", "ID", "player.one");
  ini.WriteResolution(1280, 720);
  ini.WriteWindowMode(false);
  gameConfig.SetConfigValue("sound", "false");
  gameConfig.SetConfigValue("music", "true");
  gameConfig.SetConfigValue("volume_level", "7");
  GameLauncher::SetCurrentLanguage(1);
  Make();
  std::vector<SettingsValue> notified;
  // Set after Make(), which builds the model that owns this callback, and before OpenSettings(),
  // whose notifications are being recorded.
  model->settingsPanel().valueChanged = [&](SettingsValue value) { notified.push_back(value); };

  model->OpenSettings();
  EXPECT_EQ(model->settingsPanel().UsernameTextBoxValue, "player.one");
  EXPECT_EQ(model->settingsPanel().LanguageComboBoxSelectedIndex, 1);
  EXPECT_FALSE(model->settingsPanel().SoundCheckBoxIsChecked);
  EXPECT_TRUE(model->settingsPanel().MusicCheckBoxIsChecked);
  EXPECT_EQ(model->settingsPanel().VolumeLevelSliderValue, 7);
  EXPECT_EQ(model->settingsPanel().ResolutionComboBoxSelectedIndex, 2);
  EXPECT_FALSE(model->settingsPanel().WindowModeCheckBoxIsChecked);
  EXPECT_TRUE(view.screen.settingsVisible);
  // The comparison covers order as well as content, so changing the order in which OpenSettings()
  // loads the values fails here.
  EXPECT_EQ(notified, (std::vector<SettingsValue>{
                          SettingsValue::Username, SettingsValue::Language, SettingsValue::Sound,
                          SettingsValue::Music, SettingsValue::Volume, SettingsValue::Resolution,
                          SettingsValue::WindowMode, SettingsValue::DownloadRate}));
}

// The match is exact: no case folding, no trimming, and "1" does not count as true. A config
// edited by hand with "True" therefore opens with the box cleared.
TEST_F(SettingsPanelTest, OnlyLowerCaseTrueChecksABox) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"True", false}, {"TRUE", false},  {" true", false},
      {"1", false},   {"", false},     {"false", false},
  };
  Make();
  for (const auto& [stored, checked] : cases) {
    // The model is built once, so these cases also show that OpenSettings() reads the config again
    // on every opening.
    gameConfig.SetConfigValue("sound", stored);
    gameConfig.SetConfigValue("music", stored);
    model->OpenSettings();
    EXPECT_EQ(model->settingsPanel().SoundCheckBoxIsChecked, checked) << '"' << stored << '"';
    EXPECT_EQ(model->settingsPanel().MusicCheckBoxIsChecked, checked) << '"' << stored << '"';
  }
}

// Leading blanks and a sign are accepted, reading stops at the first character that is not a
// digit, and text without digits gives 0. Values too large for an int stop at INT_MAX or INT_MIN
// instead of wrapping. Loading does not force the result into a slider range: -2 stays -2.
TEST_F(SettingsPanelTest, VolumeReadsLikeTheCLibrary) {
  const std::pair<const char*, int> cases[] = {
      {"5", 5},
      {"  7", 7},
      {"+3", 3},
      {"-2", -2},
      {"8x", 8},
      {"x8", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},
  };
  Make();
  for (const auto& [stored, volume] : cases) {
    gameConfig.SetConfigValue("volume_level", stored);
    model->OpenSettings();
    EXPECT_EQ(model->settingsPanel().VolumeLevelSliderValue, volume) << '"' << stored << '"';
  }
}

// A missing key and text that is not a number both fall back to checked, while a readable number
// is checked only when it equals 1. So "yes" checks the box but "2" and "-0" do not.
TEST_F(SettingsPanelTest, WindowModeIsCheckedOnlyForOne) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, true}, {"1", true}, {"0", false}, {"2", false}, {"-0", false}, {"yes", true},
  };
  Make();
  for (const auto& [stored, checked] : cases) {
    // Removing the file gives the nullptr case a key that is really absent, and keeps the other
    // cases free of earlier writes.
    std::filesystem::remove(paths.configIniPath);
    if (stored) ini.configIni().WriteString("OPTION", "WindowMode", stored);
    model->OpenSettings();
    EXPECT_EQ(model->settingsPanel().WindowModeCheckBoxIsChecked, checked)
        << (stored ? stored : "<absent>");
  }
}

TEST_F(SettingsPanelTest, ApplyWritesEveryValueToBothStores) {
  // Starts from Portuguese, so that the "en" and the English captions expected below can only come
  // from Apply.
  gameConfig.SetConfigValue("display_language", "br");
  Make();
  model->OpenSettings();
  model->settingsPanel().UsernameTextBoxValue = "novo";
  model->settingsPanel().SoundCheckBoxIsChecked = false;
  model->settingsPanel().MusicCheckBoxIsChecked = true;
  model->settingsPanel().VolumeLevelSliderValue = 3;
  model->settingsPanel().ResolutionComboBoxSelectedIndex = 1;
  model->settingsPanel().WindowModeCheckBoxIsChecked = false;
  model->settingsPanel().LanguageComboBoxSelectedIndex = 0;
  model->ApplySettings();

  EXPECT_EQ(ini.configIni().ReadString("LOGIN", "ID", "<absent>"), "novo");
  EXPECT_EQ(StoredResolution(), std::make_pair(1024, 768));
  EXPECT_EQ(StoredWindowMode(), "0");
  EXPECT_EQ(StoredPreferredRoute(), "");
  // Taken after Apply. The second Apply below needs a fresh call, since this copy holds the first
  // result.
  auto stored = StoredGameConfig();
  EXPECT_EQ(stored.GetConfigValue("sound"), "false");
  EXPECT_EQ(stored.GetConfigValue("music"), "true");
  EXPECT_EQ(stored.GetConfigValue("volume_level"), "3");
  EXPECT_EQ(stored.GetConfigValue("display_language"), "en");
  EXPECT_EQ(CurrentLanguage(), TextLanguage::English);
  EXPECT_EQ(view.screen.captions.play, "START");
  EXPECT_FALSE(view.screen.settingsVisible);

  // Applied again without reopening: the panel keeps its values after it is hidden, and only the
  // two changed here differ.
  model->settingsPanel().WindowModeCheckBoxIsChecked = true;
  model->settingsPanel().SoundCheckBoxIsChecked = true;
  model->ApplySettings();
  EXPECT_EQ(StoredWindowMode(), "1");
  EXPECT_EQ(StoredGameConfig().GetConfigValue("sound"), "true");
}

// A config.json that cannot be read now is not written over; the player is told that the game
// settings were not saved.
TEST_F(SettingsPanelTest, ApplyThatCannotSaveTheGameSettingsSaysSo) {
  // The content is 1,048,584 bytes, eight more than 1 MiB, and is not JSON either.
  testing_support::WriteFileBytes(dir / "config.json", std::string((1u << 20) + 8, 'x'));
  // Read before Make(), so the comparison below covers start-up and opening as well as Apply.
  const std::string before = testing_support::ReadFileBytes(dir / "config.json");
  Make();
  model->OpenSettings();
  model->settingsPanel().SoundCheckBoxIsChecked = false;
  model->ApplySettings();

  EXPECT_EQ(testing_support::ReadFileBytes(dir / "config.json"), before);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].caption, "Error");
  EXPECT_NE(view.boxes[0].text.find("config.json"), std::string::npos) << view.boxes[0].text;
  // The panel closes even though the save failed; the message box is what tells the player.
  EXPECT_FALSE(view.screen.settingsVisible);

  // Readable again: the next Apply saves and says nothing.
  std::filesystem::remove(dir / "config.json");
  model->ApplySettings();
  EXPECT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(StoredGameConfig().GetConfigValue("sound"), "false");
}

// Make() leaves a stored value outside the list alone, but opening the panel selects entry 0, and
// Apply writes whatever is selected. 1600x900 thus becomes 800x600 even if the player touched
// nothing.
TEST_F(SettingsPanelTest, ResolutionOutsideTheListSelectsAndAppliesTheFirstEntry) {
  ini.WriteResolution(1600, 900);
  Make();
  model->OpenSettings();
  EXPECT_EQ(model->settingsPanel().ResolutionComboBoxSelectedIndex, 0);
  model->ApplySettings();
  EXPECT_EQ(StoredResolution(), std::make_pair(800, 600));
}

// An index below zero or past the end leaves the stored pair as it was, rather than being moved to
// the nearest entry.
TEST_F(SettingsPanelTest, ApplyWritesNoResolutionForAnIndexOutsideTheList) {
  ini.WriteResolution(1024, 768);
  Make();
  for (const int index : {-1, 4, 1000}) {
    model->settingsPanel().ResolutionComboBoxSelectedIndex = index;
    model->ApplySettings();
    EXPECT_EQ(StoredResolution(), std::make_pair(1024, 768)) << index;
  }
}

// Index 0 means automatic and is stored as an empty string, so route n of the list sits at index
// n: with two routes, index 2 stores "miami". An index of 3 or -1 falls back to automatic and also
// resets the selection to 0.
TEST_F(SettingsPanelTest, PreferredRouteIsTheChosenDistinctIdentifierOrAutomatic) {
  const struct {
    std::vector<std::string> routes;
    int index;
    const char* stored;
    int indexAfter;
  } cases[] = {
      {{}, 0, "", 0},
      {{"sao-paulo", "miami"}, 0, "", 0},
      {{"sao-paulo", "miami"}, 1, "sao-paulo", 1},
      {{"sao-paulo", "miami"}, 2, "miami", 2},
      {{"sao-paulo", "miami"}, 3, "", 0},
      {{"sao-paulo"}, -1, "", 0},
      {{}, 1, "", 0},
  };
  Make();
  std::vector<SettingsValue> notified;
  model->settingsPanel().valueChanged = [&](SettingsValue value) { notified.push_back(value); };
  for (const auto& c : cases) {
    // With another value in place first, an expected empty string proves that Apply wrote it.
    ini.configIni().WriteString("NETWORK", "PreferredRouteIdentifier", "stale");
    // Changed after Make(), so Apply has to use the routes the services report at that moment, not
    // a list kept from start-up.
    services.routeIdentifiers = c.routes;
    model->settingsPanel().PreferredRouteComboBoxSelectedIndex = c.index;
    model->ApplySettings();
    EXPECT_EQ(StoredPreferredRoute(), c.stored) << c.index;
    EXPECT_EQ(model->settingsPanel().PreferredRouteComboBoxSelectedIndex, c.indexAfter) << c.index;
  }
  // The selection is reset without a notification; a front end that relies on valueChanged alone
  // does not learn of it.
  EXPECT_TRUE(notified.empty());
}

// The stored number is in KB/s and 0 means no limit, which negative numbers and plain text also
// become. A limit that is not one of the steps gets its own entry in ascending place: 300 lands at
// index 2 between 256 and 512, and 20480 / 1024 = 20 gives "20 MB/s" at the end, index 7.
TEST_F(SettingsPanelTest, DownloadRateOffersTheStepsAndTheStoredLimit) {
  const std::vector<std::string> steps = {"No limit", "256 KB/s", "512 KB/s", "1 MB/s",
                                          "2 MB/s",   "5 MB/s",   "10 MB/s"};
  const struct {
    const char* stored;  // [LAUNCHER] MaxDownloadRate as written by hand
    int index;
    std::vector<std::string> items;
  } cases[] = {
      {"", 0, steps},
      {"2048", 4, steps},
      {"-5", 0, steps},
      {"fast", 0, steps},
      {"300",
       2,
       {"No limit", "256 KB/s", "300 KB/s", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s"}},
      {"20480",
       7,
       {"No limit", "256 KB/s", "512 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "20 MB/s"}},
  };
  Make();
  for (const auto& c : cases) {
    ini.configIni().WriteString("LAUNCHER", "MaxDownloadRate", c.stored);
    model->OpenSettings();
    EXPECT_EQ(view.screen.downloadRateItems, c.items) << c.stored;
    EXPECT_EQ(model->settingsPanel().DownloadRateComboBoxSelectedIndex, c.index) << c.stored;
  }
}

// Two units are in play: the ini file holds KB/s and the services take bytes per second. Index 3
// is stored as 1024 and passed on as 1024 * 1024 = 1048576; no limit is 0 in both.
TEST_F(SettingsPanelTest, ApplyStoresTheDownloadRateAndTheRunningDownloadFollows) {
  Make();
  model->OpenSettings();
  model->settingsPanel().DownloadRateComboBoxSelectedIndex = 3;  // 1 MB/s
  model->ApplySettings();
  EXPECT_EQ(ini.ReadMaxDownloadRate(), 1024);
  model->OpenSettings();
  model->settingsPanel().DownloadRateComboBoxSelectedIndex = 0;
  model->ApplySettings();
  EXPECT_EQ(ini.ReadMaxDownloadRate(), 0);
  EXPECT_EQ(services.downloadRateLimits, (std::vector<std::uint64_t>{1024 * 1024, 0}));

  // A selection the front end left out of range changes nothing.
  model->OpenSettings();
  model->settingsPanel().DownloadRateComboBoxSelectedIndex = 99;
  model->ApplySettings();
  EXPECT_EQ(ini.ReadMaxDownloadRate(), 0);
  // Still two calls, so the bad index also left the running download alone.
  EXPECT_EQ(services.downloadRateLimits.size(), 2u);
}

// The labels are translated, so a language preview has to build the list again. The index must
// survive that, or previewing a language would change the chosen limit.
TEST_F(SettingsPanelTest, DownloadRateItemsFollowThePreviewedLanguageAndKeepTheSelection) {
  Make();
  model->OpenSettings();
  model->settingsPanel().DownloadRateComboBoxSelectedIndex = 2;
  model->settingsPanel().LanguageComboBoxSelectedIndex = static_cast<int>(TextLanguage::Portuguese);
  model->PreviewLanguage();
  const std::vector<std::string>& items = view.screen.downloadRateItems;
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0], "Sem limite");
  EXPECT_EQ(view.screen.captions.downloadRate, "Limite de Velocidade de Download");
  EXPECT_EQ(model->settingsPanel().DownloadRateComboBoxSelectedIndex, 2);
}

TEST_F(SettingsPanelTest, PreviewThenCancelRestoresTheStoredLanguage) {
  gameConfig.SetConfigValue("display_language", "en");
  Make();
  model->OpenSettings();
  model->settingsPanel().UsernameTextBoxValue = "not applied";
  model->settingsPanel().LanguageComboBoxSelectedIndex = 1;
  // Changes the language shown at once but leaves the config at "en"; Cancel depends on that
  // stored value to find its way back.
  model->LanguageComboBoxChanged();
  EXPECT_EQ(CurrentLanguage(), TextLanguage::Portuguese);
  EXPECT_EQ(view.screen.captions.apply, "Aplicar");
  EXPECT_EQ(StoredGameConfig().GetConfigValue("display_language"), "en");

  model->SettingsCancelButtonCommand();
  EXPECT_EQ(CurrentLanguage(), TextLanguage::English);
  EXPECT_EQ(view.screen.captions.apply, "Apply");
  EXPECT_FALSE(view.screen.settingsVisible);
  EXPECT_EQ(ini.configIni().ReadString("LOGIN", "ID", "<absent>"), "<absent>");

  model->SettingsButtonCommand();
  // Opening loads from the stores again, so the cancelled edit is gone; no login was stored, hence
  // the empty text.
  EXPECT_EQ(model->settingsPanel().UsernameTextBoxValue, "");
  EXPECT_EQ(model->settingsPanel().LanguageComboBoxSelectedIndex, 0);
}

// Apply switches the display to Vietnamese but leaves "br" in the config, so the language shown
// and the language stored differ until the next start.
TEST_F(SettingsPanelTest, VietnameseIsShownButNotStored) {
  gameConfig.SetConfigValue("display_language", "br");
  Make();
  model->OpenSettings();
  model->settingsPanel().LanguageComboBoxSelectedIndex = 2;
  model->SettingsApplyButtonCommand();
  EXPECT_EQ(CurrentLanguage(), TextLanguage::Vietnamese);
  EXPECT_EQ(view.screen.captions.apply, "đồng ý");
  EXPECT_EQ(StoredGameConfig().GetConfigValue("display_language"), "br");

  // Reopening offers an index the window's two-item list does not have.
  model->OpenSettings();
  EXPECT_EQ(model->settingsPanel().LanguageComboBoxSelectedIndex, 2);

  // The next start shows the language stored before.
  auto restarted = StoredGameConfig();
  GameLauncher::LoadDisplayLanguage(restarted);
  EXPECT_EQ(CurrentLanguage(), TextLanguage::Portuguese);
}

// The index comes from the current language and is not limited to the choices the window offers.
TEST_F(SettingsPanelTest, ChineseOpensWithItsIndex) {
  GameLauncher::SetCurrentLanguage(3);
  Make();
  model->OpenSettings();
  EXPECT_EQ(model->settingsPanel().LanguageComboBoxSelectedIndex, 3);
  EXPECT_EQ(view.screen.captions.resolution, "显示分辨率");
}

}  // namespace
