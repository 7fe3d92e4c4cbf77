// The publish program itself, run as an operator would run it.

#include <gtest/gtest.h>

#include "publish_program.h"
#include "repository_reader.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

class PublishProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "game/data");
    WriteFileBytes(dir_ / "game/main.exe", "MZ program");
    WriteFileBytes(dir_ / "game/data/level 1.map",
                   publish_testing::GeneratedContent(300'000, 9, true));
    WriteFileBytes(Settings(), publish_testing::SettingsWithKey(key_));
  }

  fs::path Settings() const { return dir_ / "settings.json"; }

  publish_testing::ProgramOutcome Run(const std::vector<std::string>& arguments) const {
    return publish_testing::RunPublishProgram(arguments, dir_.path());
  }

  std::vector<std::string> Arguments(const std::string& version) const {
    return {"--input",
            (dir_ / "game").string(),
            "--output",
            (dir_ / "repo").string(),
            "--settings",
            Settings().string(),
            "--version=" + version,
            "--jobs",
            "2",
            "--without-launcher"};
  }

  testing_support::TempDir dir_;
  std::string key_ = publish_testing::RandomDocumentKey();
};

TEST_F(PublishProgramTest, PublishesWithTheKeyOfTheSettingsFile) {
  auto first = Run(Arguments("1.0.0"));
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  publish_testing::RepositoryReader reader(dir_ / "repo", key_);
  const auto head = reader.Head();
  EXPECT_EQ(head.version, "1.0.0");
  EXPECT_NE(first.out.find("Published commit " + head.head), std::string::npos) << first.out;
  // Not a terminal: progress comes as plain lines.
  EXPECT_EQ(first.out.find('\r'), std::string::npos);

  const fs::path installation = dir_ / "installation";
  reader.Install(installation, "");
  EXPECT_EQ(publish_testing::ReadDirectory(installation),
            publish_testing::ReadDirectory(dir_ / "game"));

  auto again = Run(Arguments("1.0.1"));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("No file changed"), std::string::npos) << again.out;
  EXPECT_EQ(reader.Head().head, head.head);

  // A small edit of a large file: the patch and what it saves are reported.
  auto map = ReadFileBytes(dir_ / "game/data/level 1.map");
  map.insert(1000, "one more line");
  WriteFileBytes(dir_ / "game/data/level 1.map", map);
  auto arguments = Arguments("1.0.2");
  arguments.insert(arguments.end(), {"--patch-depth", "2"});
  auto patched = Run(arguments);
  EXPECT_EQ(patched.exitCode, 0) << patched.err;
  EXPECT_NE(patched.out.find("patches: 1 written"), std::string::npos) << patched.out;
  EXPECT_NE(patched.out.find("a player 1 version behind (1.0.0) downloads"), std::string::npos)
      << patched.out;
  EXPECT_TRUE(fs::exists(dir_ / "repo" / ("patches_" + reader.Head().head + ".json")));
}

TEST_F(PublishProgramTest, RefusesBadInvocationsWithAMessage) {
  WriteFileBytes(dir_ / "no-key.json", "{\"blobBaseUrl\": \"http://127.0.0.1:1\"}");
  WriteFileBytes(dir_ / "rules.json", "[{\"pattern\": \"*\", \"file_type\": 7}]");
  auto withArgument = [&](std::vector<std::string> extra) {
    auto arguments = Arguments("1.0");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  auto withoutLauncherFlag = Arguments("1.0");
  withoutLauncherFlag.pop_back();
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"--input", "x"}, 2, "--output is required"},
      {withArgument({"--bogus"}), 2, "unknown argument"},
      {withArgument({"--jobs", "0"}), 2, "--jobs"},
      {withArgument({"--preset", "10"}), 2, "--preset"},
      {withArgument({"--patch-depth", "-1"}), 2, "--patch-depth"},
      {withArgument({"--version", "123456789012345"}), 1, "14"},
      {withArgument({"--version", "1.0.20261231-hotfix"}), 1,
       "is 19 characters, and the documents allow 14 (the launcher keeps no more); use a short "
       "form such as \"1.0.261231-hf\""},
      {withArgument({"--keep", "2"}), 2, "--keep goes with --collect"},
      {withArgument({"--collect"}), 2, "--input does not go with --collect"},
      {withArgument({"--restore", "1.0"}), 2, "--input does not go with --restore"},
      {{"--collect", "--restore", "1.0"}, 2, "runs of their own"},
      {{"--restore", "1.0", "--output", "x"}, 2, "--settings is required"},
      {withArgument({"--settings", (dir_ / "no-key.json").string()}), 1, "documentKey"},
      {withArgument({"--settings", (dir_ / "missing.json").string()}), 1, "missing.json"},
      {withArgument({"--rules", (dir_ / "rules.json").string()}), 1, "file_type"},
      {withArgument({"--without-launcher=yes"}), 2, "takes no value"},
      {withoutLauncherFlag, 1, "holds no launcher.exe"},
  };
  for (const auto& c : cases) {
    auto outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.message << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "repo/commit_head.json"));

  auto help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--input DIR"), std::string::npos);
}

}  // namespace
