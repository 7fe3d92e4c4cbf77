// The publish program itself, run as an operator would run it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/hex.h"
#include "config/deployment_settings.h"
#include "crypto/ed25519.h"
#include "publish_program.h"
#include "repository_reader.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

// Gives each test a game folder of its own and a settings file with a random document key, all
// inside one temporary folder. The program runs as a separate process, so the tests see just its
// exit code, its output and the files it leaves.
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

  // The output files land in the test's folder and are overwritten by the next run, so runs must
  // follow one another; the outcome holds copies of the texts.
  publish_testing::ProgramOutcome Run(const std::vector<std::string>& arguments) const {
    return publish_testing::RunPublishProgram(arguments, dir_.path());
  }

  // A complete, valid command line. Its order matters to the tests: the settings path must stay at
  // index 5, where the keygen test replaces it, and --without-launcher must stay last, where the
  // refusal test pops it off.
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
  // The commit hash printed for the operator must be the one the repository's head names.
  EXPECT_NE(first.out.find("Published commit " + head.head), std::string::npos) << first.out;
  // Not a terminal: progress comes as plain lines.
  EXPECT_EQ(first.out.find('\r'), std::string::npos);

  // Installing into a new folder from the repository alone must give back the game folder, names
  // and contents.
  const fs::path installation = dir_ / "installation";
  reader.Install(installation, "");
  EXPECT_EQ(publish_testing::ReadDirectory(installation),
            publish_testing::ReadDirectory(dir_ / "game"));

  // The same files under a new version text are a success but no new commit: the head stays where
  // it was.
  auto again = Run(Arguments("1.0.1"));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("No file changed"), std::string::npos) << again.out;
  EXPECT_EQ(reader.Head().head, head.head);

  // A small edit of a large file: the patch and what it saves are reported.
  auto map = ReadFileBytes(dir_ / "game/data/level 1.map");
  // The insertion moves everything after byte 1000 by 13 bytes, so the file differs from there on,
  // and yet one small patch describes it.
  map.insert(1000, "one more line");
  WriteFileBytes(dir_ / "game/data/level 1.map", map);
  auto arguments = Arguments("1.0.2");
  arguments.insert(arguments.end(), {"--patch-depth", "2", "--patch-level", "5"});
  auto patched = Run(arguments);
  EXPECT_EQ(patched.exitCode, 0) << patched.err;
  EXPECT_NE(patched.out.find("patches: 1 written"), std::string::npos) << patched.out;
  // Version 1.0.1 made no commit, so the version one step behind 1.0.2 is 1.0.0.
  EXPECT_NE(patched.out.find("a player 1 version behind (1.0.0) downloads"), std::string::npos)
      << patched.out;
  EXPECT_TRUE(fs::exists(dir_ / "repo" / ("patches_" + reader.Head().head + ".json")));
}

// Each case must end with its exit code and a message on the error stream that names the trouble.
// Code 2 goes with a command line that is wrong in itself, code 1 with a well-formed one whose
// version text, files or keys are refused.
TEST_F(PublishProgramTest, RefusesBadInvocationsWithAMessage) {
  // Both files are valid JSON, so the refusals are about what they say: the first lacks the
  // document key, the second names a file type that is not accepted.
  WriteFileBytes(dir_ / "no-key.json", "{\"blobBaseUrl\": \"http://127.0.0.1:1\"}");
  WriteFileBytes(dir_ / "rules.json", "[{\"pattern\": \"*\", \"file_type\": 7}]");
  // Appends to a command line that is valid without the addition, so the addition is what gets
  // refused. Where it repeats an option, as --settings or --version, the later value is the one
  // that counts.
  auto withArgument = [&](std::vector<std::string> extra) {
    auto arguments = Arguments("1.0");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  auto withoutLauncherFlag = Arguments("1.0");
  // Drops --without-launcher, the last argument; the game folder has no launcher.exe, so the
  // publish must then be refused.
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
      {withArgument({"--patch-level", "23"}), 2, "--patch-level"},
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
      {withArgument({"--signing-key", (dir_ / "rules.json").string()}), 1,
       "not an unencrypted PEM"},
      {withArgument({"--signing-key"}), 2, "--signing-key needs a value"},
      {{"--collect", "--signing-key", "k.pem", "--output", "x", "--settings", "s"},
       2,
       "--signing-key does not go with --collect"},
      {{"keygen"}, 2, "keygen needs DIR"},
      {{"keygen", "a", "b"}, 2, "unknown argument \"b\""},
      {withoutLauncherFlag, 1, "holds no launcher.exe"},
  };
  for (const auto& c : cases) {
    auto outcome = Run(c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.message << ": " << outcome.err;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
  // Checked once after all the cases, as they share one output folder: none of them may have
  // published a head.
  EXPECT_FALSE(fs::exists(dir_ / "repo/commit_head.json"));

  auto help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--input DIR"), std::string::npos);
  EXPECT_NE(help.out.find("publish keygen DIR"), std::string::npos);
}

// A new deployment's secrets, and a publish that signs with them: the settings name the public
// key, so the private key must sign, and no other key may.
TEST_F(PublishProgramTest, KeygenMakesTheKeysThePublishSignsWith) {
  const fs::path keys = dir_ / "keys";
  const auto made = Run({"keygen", keys.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  struct stat status {};
  ASSERT_EQ(::stat((keys / "document-signing-key.pem").c_str(), &status), 0);
  // The mask leaves the permission bits alone, without the file type. Both files hold secrets, so
  // their owner alone may read and write them.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((keys / "deployment-keys.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const auto privateKey =
      crypto::Ed25519PrivateKeyFromPem(ReadFileBytes(keys / "document-signing-key.pem"));
  ASSERT_TRUE(privateKey) << privateKey.error();
  // The public key is derived from the private key file and then looked for in the three places
  // keygen puts it: the .pub file, the printed text and the settings. This shows that they belong
  // together.
  const std::string publicKey = crypto::Ed25519PublicKeyOf(*privateKey).value();
  EXPECT_EQ(ReadFileBytes(keys / "document-signing-key.pub"), base::HexEncode(publicKey) + "\n");
  EXPECT_NE(made.out.find(base::HexEncode(publicKey)), std::string::npos) << made.out;
  const auto settings = config::ParseDeploymentSettings(
      config::CompiledDefaultSettings(), ReadFileBytes(keys / "deployment-keys.json"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->documentSigningKeys, std::vector<std::string>{publicKey});
  const auto defaults = config::ParseDeploymentSettings(config::CompiledDefaultSettings()).value();
  // The document key must be newly made: it may equal neither the compiled default nor the other
  // key in the same settings.
  EXPECT_NE(settings->documentKey, defaults.documentKey);
  EXPECT_NE(settings->documentKey, settings->configFileKey);

  // A second keygen into the same folder must fail, since overwriting the private key would lose
  // it.
  const auto again = Run({"keygen", keys.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("never replaced"), std::string::npos) << again.err;
  // Another folder gets a different pair; its private key serves below as the key the settings do
  // not list.
  ASSERT_EQ(Run({"keygen", (dir_ / "other").string()}).exitCode, 0);
  EXPECT_NE(ReadFileBytes(dir_ / "other" / "document-signing-key.pem"),
            ReadFileBytes(keys / "document-signing-key.pem"));

  // Publishes with the generated settings in place of the fixture's, so the run is bound to the
  // public key they list.
  const auto publishWith = [&](std::vector<std::string> extra) {
    auto arguments = Arguments("1.0");
    arguments[5] = (keys / "deployment-keys.json").string();  // the --settings value
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Run(arguments);
  };
  // Listing a public key makes signing compulsory: a run without --signing-key is refused instead
  // of publishing unsigned documents.
  const auto unsignedRun = publishWith({});
  EXPECT_EQ(unsignedRun.exitCode, 1);
  EXPECT_NE(unsignedRun.err.find("lists \"documentSigningKeys\""), std::string::npos)
      << unsignedRun.err;
  const auto otherKey =
      publishWith({"--signing-key", (dir_ / "other" / "document-signing-key.pem").string()});
  EXPECT_EQ(otherKey.exitCode, 1);
  EXPECT_NE(otherKey.err.find("is not in \"documentSigningKeys\""), std::string::npos)
      << otherKey.err;
  // Neither refused run may leave a head, so the signed run below is the first publish into this
  // repository.
  EXPECT_FALSE(fs::exists(dir_ / "repo/commit_head.json"));

  const auto signedRun =
      publishWith({"--signing-key=" + (keys / "document-signing-key.pem").string()});
  ASSERT_EQ(signedRun.exitCode, 0) << signedRun.err;
  EXPECT_NE(signedRun.out.find("signed, sequence "), std::string::npos) << signedRun.out;
  // The documents were written with the generated document key, so the fixture's key_ would not
  // read them.
  publish_testing::RepositoryReader reader(dir_ / "repo", settings->documentKey);
  EXPECT_EQ(reader.Head().version, "1.0");
}

}  // namespace
