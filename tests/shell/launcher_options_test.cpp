/*
 * Checks how ParseLauncherOptions turns an argument list, plus an optional settings path from the
 * environment, into launcher options or an error. Options it knows set fields, while the rest is
 * either passed on in toolkitArguments or refused. The tests pass the environment value as a
 * parameter, so they don't depend on the real environment.
 */
#include "shell/launcher_options.h"

#include <gtest/gtest.h>

namespace {

using shell::ParseLauncherOptions;

TEST(LauncherOptions, OwnOptionsAreTakenOutAndTheRestKept) {
  // Both "elevated" and "a" are bare words, yet only "a" is expected among the toolkit's
  // arguments.
  auto options =
      ParseLauncherOptions({"elevated", "--headless", "-platform", "offscreen", "--settings",
                            "dev.json", "--yes", "--no-play", "--repair", "a"},
                           nullptr);
  ASSERT_TRUE(options) << options.error();
  EXPECT_TRUE(options->headless && options->assumeYes && options->noPlay && options->repair);
  EXPECT_EQ(options->settingsFile, "dev.json");
  EXPECT_EQ(options->toolkitArguments, (std::vector<std::string>{"-platform", "offscreen", "a"}));
}

// "-h" is ours too, not the window toolkit's; help stops the reading, so nothing after it counts.
TEST(LauncherOptions, HelpAnswersWhateverElseIsGiven) {
  for (const char* help : {"--help", "-h"}) {
    auto options = ParseLauncherOptions({"--headless", help, "--frobnicate"}, nullptr);
    ASSERT_TRUE(options) << options.error();
    EXPECT_TRUE(options->help) << help;
    // An empty list shows that the unknown option after the help option was neither refused nor
    // passed on.
    EXPECT_TRUE(options->toolkitArguments.empty()) << help;
  }
  EXPECT_FALSE(ParseLauncherOptions({"--headless"}, nullptr)->help);
  EXPECT_NE(shell::UsageText().find("-h, --help"), std::string::npos);
}

TEST(LauncherOptions, SettingsFileFromTheEnvironmentUnlessGiven) {
  EXPECT_EQ(ParseLauncherOptions({}, "env.json")->settingsFile, "env.json");
  EXPECT_EQ(ParseLauncherOptions({"--settings=cli.json"}, "env.json")->settingsFile, "cli.json");
  // An empty environment value counts as not set.
  EXPECT_FALSE(ParseLauncherOptions({}, "")->settingsFile.has_value());
  EXPECT_FALSE(ParseLauncherOptions({}, nullptr)->settingsFile.has_value());
}

TEST(LauncherOptions, MaxRateIsBytesPerSecondForThisRun) {
  EXPECT_FALSE(ParseLauncherOptions({}, nullptr)->maxRate.has_value());
  // Suffixes count in steps of 1024: 2M is 2097152 and 500k is 512000.
  EXPECT_EQ(ParseLauncherOptions({"--max-rate", "2M"}, nullptr)->maxRate, 2u * 1024 * 1024);
  EXPECT_EQ(ParseLauncherOptions({"--max-rate=500k"}, nullptr)->maxRate, 500u * 1024);
  // Zero is a value of its own, distinct from no limit given, and is exempt from the minimum of
  // 1024 (1023 is refused in Errors).
  EXPECT_EQ(ParseLauncherOptions({"--max-rate=0"}, nullptr)->maxRate, 0u);
  EXPECT_EQ(ParseLauncherOptions({"--max-rate", "1024"}, nullptr)->maxRate, 1024u);
}

TEST(LauncherOptions, ProgressFormat) {
  using shell::ProgressFormat;
  const struct {
    std::vector<std::string> arguments;
    ProgressFormat format;
  } cases[] = {
      {{"--headless"}, ProgressFormat::Text},
      {{"--headless", "--progress", "json"}, ProgressFormat::Json},
      {{"--progress=json", "--headless"}, ProgressFormat::Json},
      {{"--progress", "text"}, ProgressFormat::Text},
  };
  for (const auto& c : cases) {
    auto options = ParseLauncherOptions(c.arguments, nullptr);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->progress, c.format) << c.arguments.back();
  }
}

// A value option needs a non-empty value, a plain switch takes none, and names and formats must
// match exactly: "--max-rate-x" and "JSON" both fail.
TEST(LauncherOptions, Errors) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--settings"},
           {"--settings="},
           {"--verbose"},
           {"--headless", "--yes=no"},
           {"--max-rate"},
           {"--max-rate="},
           {"--max-rate", "fast"},
           {"--max-rate=1023"},
           {"--max-rate=-1M"},
           {"--max-rate-x=1M"},
           {"--headless", "--progress"},
           {"--headless", "--progress=JSON"},
           {"--headless", "--progress="},
           {"--progress", "json"}}) {  // the window writes no lines
    EXPECT_FALSE(ParseLauncherOptions(arguments, nullptr)) << arguments.back();
  }
}

}  // namespace
