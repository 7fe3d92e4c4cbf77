#include "config/launcher_ini.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/temp_dir.h"

namespace config {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Declaration order matters: paths_ is built from dir_, and ini_ from paths_. Neither INI file
// exists when a test starts.
class LauncherIniTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LauncherPaths paths_{dir_.path(), dir_ / "config.ini", dir_ / "update.ini"};
  LauncherIni ini_{paths_};
};

TEST_F(LauncherIniTest, MissingConfigIniReadsAsDefaults) {
  EXPECT_EQ(ini_.ReadResolution().width, -1);
  EXPECT_EQ(ini_.ReadResolution().height, -1);
  EXPECT_TRUE(ini_.ReadWindowMode());
  EXPECT_FALSE(ini_.ReadPreferredDirectConnection());
  EXPECT_EQ(ini_.ReadPreferredRouteIdentifier(), "");
  EXPECT_EQ(ini_.ReadLoginId(), "");
  EXPECT_FALSE(std::filesystem::exists(paths_.configIniPath));
}

// Each stored value differs from its default, so a result still coming from the removed file would
// show.
TEST_F(LauncherIniTest, MissingUpdateIniReadsAsDefaults) {
  WriteFileBytes(paths_.updateIniPath,
                 "[Update]\r\nCurrentCommit=0123456789abcdef0123456789abcdef\r\n"
                 "[Vendor]\r\nVCPPRedistributable=1\r\nWU_KB3080149=1\r\n"
                 "[MAINTENANCE]\r\nExitWhenMaintenance=0\r\n");
  std::filesystem::remove(paths_.updateIniPath);

  EXPECT_EQ(ReadInstalledCommit(ini_.updateIni()).commit, "");
  EXPECT_EQ(ReadInstalledCommit(ini_.updateIni()).version, "");
  EXPECT_FALSE(ini_.ReadVendorFlag("VCPPRedistributable"));
  EXPECT_FALSE(ini_.ReadVendorFlag("WU_KB3080149"));
  EXPECT_TRUE(ini_.ReadExitWhenMaintenance());
}

struct IntCase {
  // Raw text placed after the equals sign, so it passes through the file's trimming and quote
  // removal before it is parsed as a number.
  const char* stored;
  int expected;  // read with the default -1
};

// The quotes make an empty text and surrounding blanks visible in test output.
void PrintTo(const IntCase& c, std::ostream* out) { *out << '"' << c.stored << '"'; }

class StoredIntTest : public LauncherIniTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(StoredIntTest, ReadsWholeDecimalTextOrDefault) {
  WriteFileBytes(paths_.configIniPath,
                 std::string("[GRAPHICS]\r\nResolutionWidth=") + GetParam().stored + "\r\n");
  EXPECT_EQ(ini_.ReadResolution().width, GetParam().expected);
}

// The limits are tested on both sides: 2147483647 is accepted, while 2147483648 gives the default
// and does not wrap round. Blanks around 1280 are trimmed by the file layer, but the quoted " 12"
// keeps its inner blank once the quotes are gone, and the parser then rejects it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredIntTest,
    ::testing::Values(IntCase{"1920", 1920}, IntCase{"2", 2}, IntCase{"-0", 0}, IntCase{"+5", 5},
                      IntCase{"007", 7}, IntCase{" 1280 ", 1280}, IntCase{"\"1024\"", 1024},
                      IntCase{"2147483647", INT_MAX}, IntCase{"-2147483648", INT_MIN},
                      IntCase{"1920x", -1}, IntCase{"", -1}, IntCase{"2147483648", -1},
                      IntCase{"-2147483649", -1}, IntCase{"99999999999999999999", -1},
                      IntCase{"+", -1}, IntCase{"-", -1}, IntCase{"+-1", -1}, IntCase{"1 2", -1},
                      IntCase{"0x10", -1}, IntCase{"1e3", -1}, IntCase{"12.0", -1},
                      IntCase{"\" 12\"", -1}));

TEST_F(LauncherIniTest, EachKeyIsReadFromItsOwnFile) {
  // Each value stored in the other file, where it must not be seen.
  WriteFileBytes(paths_.updateIniPath, "[OPTION]\r\nWindowMode=0\r\n");
  WriteFileBytes(paths_.configIniPath, "[MAINTENANCE]\r\nExitWhenMaintenance=0\r\n");
  EXPECT_TRUE(ini_.ReadWindowMode());
  EXPECT_TRUE(ini_.ReadExitWhenMaintenance());

  // With the values in their proper files, the same ini_ object must now return the opposite
  // results. That works only if settings are read from disk on each call and not remembered from
  // the reads above.
  WriteFileBytes(paths_.configIniPath, "[OPTION]\r\nWindowMode=0\r\n");
  WriteFileBytes(paths_.updateIniPath, "[MAINTENANCE]\r\nExitWhenMaintenance=0\r\n");
  EXPECT_FALSE(ini_.ReadWindowMode());
  EXPECT_FALSE(ini_.ReadExitWhenMaintenance());
}

// Existing keys are changed in place, with [login] and id keeping their lower-case spelling.
// Missing sections are appended in the order of the calls, OPTION before NETWORK, and the empty
// route still gets a line of its own.
TEST_F(LauncherIniTest, SettingsWrittenIntoSharedConfigKeepEverythingElse) {
  WriteFileBytes(paths_.configIniPath,
                 "; written by the game\r\n"
                 "[GRAPHICS]\r\n"
                 "ResolutionWidth=800\r\n"
                 "ResolutionHeight=600\r\n"
                 "Quality=high\r\n"
                 "\r\n"
                 "[SOUND]\r\n"
                 "Volume=80\r\n"
                 "[login]\r\n"
                 "id=olduser\r\n");

  ini_.WriteResolution(1920, 1080);
  ini_.WriteWindowMode(false);
  ini_.WritePreferredRouteIdentifier("");
  ini_.WriteLoginId("Jo\xC3\xA3o");

  EXPECT_EQ(ReadFileBytes(paths_.configIniPath),
            "; written by the game\r\n"
            "[GRAPHICS]\r\n"
            "ResolutionWidth=1920\r\n"
            "ResolutionHeight=1080\r\n"
            "Quality=high\r\n"
            "\r\n"
            "[SOUND]\r\n"
            "Volume=80\r\n"
            "[login]\r\n"
            "id=Jo\xC3\xA3o\r\n"
            "[OPTION]\r\n"
            "WindowMode=0\r\n"
            "[NETWORK]\r\n"
            "PreferredRouteIdentifier=\r\n");
  EXPECT_EQ(ini_.ReadResolution().width, 1920);
  EXPECT_EQ(ini_.ReadResolution().height, 1080);
  EXPECT_FALSE(ini_.ReadWindowMode());
  EXPECT_EQ(ini_.ReadLoginId(), "Jo\xC3\xA3o");
  // None of these setters may touch update.ini, not even to create it.
  EXPECT_FALSE(std::filesystem::exists(paths_.updateIniPath));
}

// INT_MIN has no positive counterpart in int, so a parser that read the digits first and negated
// afterwards would overflow here.
TEST_F(LauncherIniTest, NegativeIntRoundTrips) {
  ini_.WriteResolution(INT_MIN, 600);
  EXPECT_EQ(ini_.ReadResolution().width, INT_MIN);
}

// The second write stores 257 characters, of which the read returns the first 254; the added "bcd"
// is cut off.
TEST_F(LauncherIniTest, LoginIdIsSeenUpTo254Characters) {
  const std::string whole(254, 'a');
  ini_.WriteLoginId(whole);
  EXPECT_EQ(ini_.ReadLoginId(), whole);

  ini_.WriteLoginId(whole + "bcd");
  EXPECT_EQ(ini_.ReadLoginId(), whole);
}

// Here the file and its section exist and only the key is missing, unlike the test where the whole
// file is absent.
TEST_F(LauncherIniTest, LoginIdEmptyWhenAbsent) {
  WriteFileBytes(paths_.configIniPath, "[LOGIN]\r\nOther=1\r\n");
  EXPECT_EQ(ini_.ReadLoginId(), "");
}

// The first call creates both the file and the section; the second adds its line to that section
// and leaves the earlier flag alone. A flag that was never set reads as false.
TEST_F(LauncherIniTest, SetVendorFlagCreatesUpdateIni) {
  ini_.SetVendorFlag("VCPPRedistributable");
  EXPECT_EQ(ReadFileBytes(paths_.updateIniPath), "[Vendor]\r\nVCPPRedistributable=1\r\n");
  EXPECT_TRUE(ini_.ReadVendorFlag("VCPPRedistributable"));
  EXPECT_FALSE(ini_.ReadVendorFlag("WU_KB3080149"));

  ini_.SetVendorFlag("WU_KB3080149");
  EXPECT_EQ(ReadFileBytes(paths_.updateIniPath),
            "[Vendor]\r\nVCPPRedistributable=1\r\nWU_KB3080149=1\r\n");
  EXPECT_TRUE(ini_.ReadVendorFlag("WU_KB3080149"));
}

TEST_F(LauncherIniTest, CurrentCommitAndVersionAreReadIntoTheirBuffers) {
  const std::string commit = "0123456789abcdef0123456789abcdef";
  const IniFile& file = ini_.updateIni();
  WriteInstalledCommit(file, {commit, "1.2.3.4567"});
  EXPECT_EQ(ReadInstalledCommit(file).commit, commit);
  EXPECT_EQ(ReadInstalledCommit(file).version, "1.2.3.4567");

  // Both texts exceed their read limits: the commit has 36 characters and comes back as 32, the
  // version has 17 and comes back as 14. The cut happens on reading, so the file keeps the full
  // text.
  WriteInstalledCommit(file, {commit + "ffff", "12345678901234567"});
  EXPECT_EQ(ReadInstalledCommit(file).commit, commit);
  EXPECT_EQ(ReadInstalledCommit(file).version, "12345678901234");
  EXPECT_EQ(ReadFileBytes(paths_.updateIniPath),
            "[Update]\r\nCurrentCommit=" + commit + "ffff\r\nCurrentVersion=12345678901234567\r\n");
}

TEST_F(LauncherIniTest, HeadSequenceIsAWholeUnsignedNumber) {
  const IniFile& file = ini_.updateIni();
  EXPECT_EQ(ReadHeadSequence(file), 0u);
  WriteHeadSequence(file, 18446744073709551615u);
  EXPECT_EQ(ReadHeadSequence(file), 18446744073709551615u);
  EXPECT_EQ(ReadFileBytes(paths_.updateIniPath),
            "[Update]\r\nHeadSequence=18446744073709551615\r\n");
  for (const char* stored : {"-1", "12x", "18446744073709551616", "0x10", ""}) {
    WriteFileBytes(paths_.updateIniPath,
                   std::string("[Update]\r\nHeadSequence=") + stored + "\r\n");
    EXPECT_EQ(ReadHeadSequence(file), 0u) << stored;
  }
}

// Calls the parser directly, without the file layer that would trim blanks and end the value at a
// line break or a zero byte.
TEST(ParseProfileIntTest, RejectsAnythingButSignAndDigits) {
  int value = 0;
  EXPECT_TRUE(ParseProfileInt("-42", value));
  EXPECT_EQ(value, -42);
  EXPECT_FALSE(ParseProfileInt(" 42", value)) << "blanks are the file's business, not the parser's";
  EXPECT_FALSE(ParseProfileInt("42\n", value));
  // The literal is split because "\02" would be read as a single octal escape. The length 3 keeps
  // the zero byte and the 2 behind it in view, so a parser that stopped at the zero would wrongly
  // accept 4.
  EXPECT_FALSE(ParseProfileInt(std::string_view("4\0"
                                                "2",
                                                3),
                               value));
}

}  // namespace
}  // namespace config
