/*
 * Checks a key-value configuration kept as encrypted JSON in a file that the game client also
 * writes. The tests prepare and inspect that file with the same cipher, outside the class under
 * test. They separate three cases on loading: content that cannot be decoded is replaced by
 * defaults, a file that cannot be read now is left alone, and a readable one supplies its known
 * string members. A save reads the file again first, so that the client's newer values survive it.
 */
#include "config/game_config.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <functional>

#include "support/temp_dir.h"

namespace {

// The superuser reads every file whatever its mode, and Windows keeps read access in access
// lists rather than in the bits that std::filesystem::permissions sets.
bool PermissionBitsDoNotStopReading() {
#ifdef _WIN32
  return true;
#else
  // The effective user id is the one that file access is decided by.
  return ::geteuid() == 0;
#endif
}

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// 7 is odd, so i * 7 gives 56 different low bytes and no two key bytes are equal. From i = 37 on
// the product no longer fits a byte (37 * 7 = 259), and the cast keeps the low eight bits.
const std::string kKey = [] {
  std::string key(56, '\0');
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0xA5 ^ (i * 7));
  return key;
}();

// Works in place on its own copy, so the caller's string is unchanged. Blowfish works on blocks of
// 8 bytes, which is why WriteEncrypted pads before calling this.
std::string Transform(std::string bytes, bool encrypt) {
  const crypto::CBlowFish cipher(kKey);
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  encrypt ? cipher.Encrypt(data, data, bytes.size()) : cipher.Decrypt(data, data, bytes.size());
  return bytes;
}

// Writes `plain` the way the game client does: zero-padded to whole blocks, encrypted.
void WriteEncrypted(const std::filesystem::path& file, std::string plain) {
  // Rounds up to a multiple of 8: 13 bytes become 16, 16 stay 16 and none stay none.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  WriteFileBytes(file, Transform(plain, true));
}

std::string DecryptedText(const std::filesystem::path& file) {
  std::string plain = Transform(ReadFileBytes(file), false);
  // Cuts off the padding at the first zero byte. Text that filled its last block has no padding;
  // find then returns npos and substr keeps all of it.
  return plain.substr(0, plain.find('\0'));
}

class GameConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Declared after dir, because members are initialised in that order and the path is built from
  // it. GoogleTest makes a new fixture for each test, so the file does not exist when a test
  // begins.
  std::filesystem::path file = dir / "config.json";
};

TEST_F(GameConfigTest, FirstUseCreatesTheEncryptedDefaults) {
  config::GameConfig gameConfig(file, kKey);
  EXPECT_EQ(gameConfig.GetConfigValue("display_language"), "br");

  const std::string json = config::DefaultGameConfigJson();
  EXPECT_EQ(json.size(), 643u);
  EXPECT_EQ(json.rfind("{\"authentication_sessionid\":\"\",\"authentication_token\":\"\",", 0), 0u);
  const std::string bytes = ReadFileBytes(file);
  // 643 bytes of JSON round up to 81 blocks, 648 bytes, which leaves the five zero bytes expected
  // below.
  ASSERT_EQ(bytes.size(), 648u);
  EXPECT_EQ(Transform(bytes, false), json + std::string(5, '\0'));
}

TEST_F(GameConfigTest, DefaultsOfEveryKey) {
  config::GameConfig gameConfig(file, kKey);
  const std::pair<const char*, const char*> expected[] = {
      {"authentication_username", ""},
      {"device_id", ""},
      {"render_level", "4"},
      {"music", "true"},
      {"sound", "true"},
      {"macro0_enabled", "true"},
      {"macro1_enabled", "false"},
      {"macro2_enabled", "false"},
      {"volume_level", "5"},
      {"render_boolean_level", "2"},
      {"render_physic_level", "2"},
      {"auto_attack", "true"},
  };
  // Levels and switches are strings too, here and in the file.
  for (const auto& [key, value] : expected) EXPECT_EQ(gameConfig.GetConfigValue(key), value) << key;
}

TEST_F(GameConfigTest, UndecodableFilesAreReplacedByDefaults) {
  // In turn: valid JSON that was never encrypted, an empty file, less than one block, and 125
  // whole blocks that do not decrypt to JSON.
  for (const std::string& content :
       {std::string(R"({"display_language":"en","sound":"false"})"), std::string(),
        std::string("\x01\x02\x03", 3), std::string(1000, '\xff')}) {
    WriteFileBytes(file, content);
    config::GameConfig gameConfig(file, kKey);
    // The unencrypted file said "false", so "true" shows that its text was not taken over.
    EXPECT_EQ(gameConfig.GetConfigValue("sound"), "true");
    EXPECT_EQ(DecryptedText(file), config::DefaultGameConfigJson());
  }
}

TEST_F(GameConfigTest, LoadTakesStringMembersAndLeavesTheFileAlone) {
  // Mixes strings with a number, a null and an unknown key. Members that are not strings do not
  // fail the load; their keys keep the defaults.
  const std::string stored =
      R"({"display_language":"vi","volume_level":7,"music":"false","unknown":"kept","sound":null})";
  WriteEncrypted(file, stored);
  const std::string before = ReadFileBytes(file);

  config::GameConfig gameConfig(file, kKey);
  EXPECT_EQ(gameConfig.GetConfigValue("display_language"), "vi");
  EXPECT_EQ(gameConfig.GetConfigValue("volume_level"), "5");  // a number is ignored
  EXPECT_EQ(gameConfig.GetConfigValue("music"), "false");
  EXPECT_EQ(gameConfig.GetConfigValue("sound"), "true");
  EXPECT_EQ(gameConfig.GetConfigValue("unknown"), "");
  // Loading does not write the file back, even though some of its members were ignored.
  EXPECT_EQ(ReadFileBytes(file), before);

  // The next save writes the 26 keys only.
  gameConfig.SetConfigValue("sound", "false");
  const std::string after = DecryptedText(file);
  EXPECT_EQ(after.find("unknown"), std::string::npos);
  EXPECT_NE(after.find(R"("display_language":"vi")"), std::string::npos);
  EXPECT_NE(after.find(R"("sound":"false")"), std::string::npos);
}

// This file decrypts to valid JSON, so it does not count as undecodable and is not overwritten,
// although nothing in it can be used.
TEST_F(GameConfigTest, RootThatIsNotAnObjectKeepsDefaultsAndFile) {
  WriteEncrypted(file, R"(["display_language","en"])");
  const std::string before = ReadFileBytes(file);
  config::GameConfig gameConfig(file, kKey);
  EXPECT_EQ(gameConfig.GetConfigValue("display_language"), "br");
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(GameConfigTest, UnknownKeysAreNeitherStoredNorWritten) {
  config::GameConfig gameConfig(file, kKey);
  // A save with a known key creates the state that the unknown key must leave unchanged.
  gameConfig.SetConfigValue("music", "false");
  const std::string before = ReadFileBytes(file);
  gameConfig.SetConfigValue("not_a_key", "x");
  EXPECT_EQ(gameConfig.GetConfigValue("not_a_key"), "");
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(GameConfigTest, ValuesSurviveASaveAndALoad) {
  // The quotes, the backslash and the tab need escaping in JSON; the last two characters are UTF-8
  // sequences of two and three bytes.
  const std::string tricky = "a \"quoted\" back\\slash, tab\t, \xC3\xA9 and \xE4\xB8\xAD";
  {
    // This object is gone before the reload, so the values can come only from the file.
    config::GameConfig gameConfig(file, kKey);
    gameConfig.SetConfigValue("macro0_text", tricky);
    gameConfig.SetConfigValue("volume_level", "9");
  }
  EXPECT_EQ(ReadFileBytes(file).size() % 8, 0u);
  EXPECT_NE(DecryptedText(file).find("\xC3\xA9"), std::string::npos);  // UTF-8 unescaped
  config::GameConfig reloaded(file, kKey);
  EXPECT_EQ(reloaded.GetConfigValue("macro0_text"), tricky);
  EXPECT_EQ(reloaded.GetConfigValue("volume_level"), "9");
}

// The game client's file holds the player's device id, macros and tokens. One that exists but
// cannot be read at the moment is never replaced by the defaults; once it can be read again, a
// save keeps what it holds.
TEST_F(GameConfigTest, FileThatCannotBeReadNowIsLeftAlone) {
  const std::string client =
      "{\"device_id\":\"dev-42\",\"macro1_text\":\"/wave\",\"sound\":\"true\"}";
  // spoil puts the file in place in a state that cannot be loaded; mend makes the client's content
  // readable again.
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"larger than any config the launcher reads",
       [&] {
         // The zeros add 1 MiB without changing the text, which ends at the first zero. The
         // content itself is good, so size alone decides that it is not read.
         std::string plain = client + std::string(1u << 20, '\0');
         WriteEncrypted(file, plain);
       },
       [&] { WriteEncrypted(file, client); }},
      {"no read permission",
       [&] {
         WriteEncrypted(file, client);
         std::filesystem::permissions(file, std::filesystem::perms::none);
       },
       [&] {
         std::filesystem::permissions(
             file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    if (std::string(c.name) == "no read permission" && PermissionBitsDoNotStopReading()) {
      // Gives the file its permissions back before the case is skipped.
      c.mend();
      continue;
    }
    const std::string before = ReadFileBytes(file);
    config::GameConfig gameConfig(file, kKey);
    EXPECT_EQ(gameConfig.GetConfigValue("device_id"), "");
    // False reports that nothing was saved; writing now would put defaults over the client's
    // values.
    EXPECT_FALSE(gameConfig.SetConfigValue("music", "false"));
    EXPECT_EQ(gameConfig.GetConfigValue("music"), "false");  // kept for this session
    EXPECT_EQ(ReadFileBytes(file), before);
    c.mend();

    // The same object recovers without being created anew: this save reads the mended file first,
    // then writes the client's values together with the new one.
    EXPECT_TRUE(gameConfig.SetConfigValue("volume_level", "2"));
    const std::string text = DecryptedText(file);
    EXPECT_NE(text.find("\"device_id\":\"dev-42\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"macro1_text\":\"/wave\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"volume_level\":\"2\""), std::string::npos) << text;
  }
}

// The game client writes the file while the launcher runs; a save reads it again first and
// changes only the key it sets.
TEST_F(GameConfigTest, FileChangedByTheClientIsReadAgainBeforeASave) {
  config::GameConfig gameConfig(file, kKey);
  ASSERT_TRUE(gameConfig.SetConfigValue("sound", "false"));
  ASSERT_EQ(gameConfig.GetConfigValue("device_id"), "");

  // Stands for the client's write. The object above still has an empty device_id and the default
  // render_level "4" in memory; saving those as they are would erase "dev-7" and "1".
  WriteEncrypted(file,
                 "{\"device_id\":\"dev-7\",\"authentication_token\":\"t0k\",\"sound\":\"false\","
                 "\"render_level\":\"1\"}");
  ASSERT_TRUE(gameConfig.SetConfigValue("music", "false"));

  // A new object knows only what is in the file, so these checks show what the save wrote.
  config::GameConfig reader(file, kKey);
  EXPECT_EQ(reader.GetConfigValue("device_id"), "dev-7");
  EXPECT_EQ(reader.GetConfigValue("authentication_token"), "t0k");
  EXPECT_EQ(reader.GetConfigValue("render_level"), "1");
  EXPECT_EQ(reader.GetConfigValue("sound"), "false");
  EXPECT_EQ(reader.GetConfigValue("music"), "false");
  // Reading again also updates the saving object's own values, not just the file.
  EXPECT_EQ(gameConfig.GetConfigValue("device_id"), "dev-7");
}

TEST_F(GameConfigTest, AnUnwritableFileKeepsTheChangeInMemory) {
  // A directory at that path makes both loading and saving fail, and unlike permission bits it
  // does so for the superuser too.
  std::filesystem::create_directory(file);  // a directory cannot be replaced by the file
  config::GameConfig gameConfig(file, kKey);
  gameConfig.SetConfigValue("music", "false");
  EXPECT_EQ(gameConfig.GetConfigValue("music"), "false");
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

}  // namespace
