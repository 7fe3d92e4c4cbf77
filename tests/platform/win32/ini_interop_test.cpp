// The INI store and the system's profile functions on the same files, both ways: what one
// writes, the other reads back identically. The game client reads config.ini through the
// profile functions, so any difference would reach the player.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ini_file.h"
#include "platform/win32/text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using config::IniFile;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// One key of a section, to be written or looked up. Probes carry no expected value because the two
// readers are compared with each other.
struct Entry {
  std::string section;
  std::string key;
  std::string value;  // for probes: unused
};

// Each case runs in both directions, so its writes must be valid for the store and for the profile
// functions alike.
struct InteropCase {
  const char* name;
  std::string seed;           // the file before the writes; nothing for no file
  std::vector<Entry> writes;  // done by one side
  std::vector<Entry> probes;  // then read by both
};

const std::string kLong(300, 'v');

// Each row takes up one peculiarity of INI files. Many probes ask for keys that the writes leave
// alone, so that damage to neighbouring lines would show: DuplicateSections writes k in [A], then
// also reads j, which stands only in the second [A], and x from the [B] between them.
std::vector<InteropCase> Cases() {
  return {
      {"NoFileYet",
       "",
       {{"Vendor", "VCPPRedistributable", "1"}, {"GRAPHICS", "ResolutionWidth", "1920"}},
       {{"Vendor", "VCPPRedistributable", ""}, {"GRAPHICS", "ResolutionWidth", ""}}},
      {"CaseOfNames",
       "[graphics]\r\nresolutionwidth=1024\r\n",
       {{"GRAPHICS", "ResolutionWidth", "1920"}, {"Graphics", "ResolutionHeight", "1080"}},
       {{"GRAPHICS", "RESOLUTIONWIDTH", ""}, {"graphics", "resolutionheight", ""}}},
      {"SpacesAroundEquals",
       "[LOGIN]\r\n  ID   =   player one   \r\nOther\t=\tx\r\n",
       {{"LOGIN", "Other", "y"}},
       {{"LOGIN", "ID", ""}, {"LOGIN", "Other", ""}, {"  LOGIN ", " ID ", ""}}},
      {"Quotes",
       "[Q]\r\ndouble=\"quoted value\"\r\nsingle='single'\r\nopen=\"unbalanced\r\n"
       "inner=a\"b\"c\r\nmixed=\"mixed'\r\nempty=\"\"\r\n",
       {{"Q", "written", "\"kept quotes\""}},
       {{"Q", "double", ""},
        {"Q", "single", ""},
        {"Q", "open", ""},
        {"Q", "inner", ""},
        {"Q", "mixed", ""},
        {"Q", "empty", ""},
        {"Q", "written", ""}}},
      {"NoTrailingNewline",
       "[Update]\r\nCurrentCommit=abc",
       {{"Update", "CurrentVersion", "1.2.3"}, {"Vendor", "WU_KB3080149", "1"}},
       {{"Update", "CurrentCommit", ""},
        {"Update", "CurrentVersion", ""},
        {"Vendor", "WU_KB3080149", ""}}},
      {"DuplicateSections",
       "[A]\r\nk=1\r\n[B]\r\nx=2\r\n[A]\r\nk=3\r\nj=4\r\n",
       {{"A", "k", "5"}},
       {{"A", "k", ""}, {"A", "j", ""}, {"B", "x", ""}}},
      {"DuplicateKeys", "[A]\r\nk=first\r\nK=second\r\n", {{"A", "k", "third"}}, {{"A", "k", ""}}},
      {"LongValues",
       "[LOGIN]\r\nID=" + kLong + "\r\n",
       {{"LOGIN", "Exact", std::string(254, 'e')}, {"LOGIN", "Longer", std::string(255, 'l')}},
       {{"LOGIN", "ID", ""}, {"LOGIN", "Exact", ""}, {"LOGIN", "Longer", ""}}},
      {"CommentsBlanksAndOddLines",
       "; a comment\r\n\r\n[NETWORK]\r\n;PreferredDirectConnection=1\r\nnovalue\r\n"
       "PreferredRouteIdentifier=\r\n\r\n[OPTION]\r\nWindowMode=0\r\n",
       {{"NETWORK", "PreferredRouteIdentifier", "eu-1"}, {"NETWORK", "novalue", "now"}},
       {{"NETWORK", "PreferredDirectConnection", ""},
        {"NETWORK", "PreferredRouteIdentifier", ""},
        {"NETWORK", "novalue", ""},
        {"OPTION", "WindowMode", ""}}},
      {"UnixLineEnds",
       "[OPTION]\nWindowMode=1\n[LOGIN]\nID=abc\n",
       {{"OPTION", "WindowMode", "0"}, {"LOGIN", "Added", "x"}},
       {{"OPTION", "WindowMode", ""}, {"LOGIN", "ID", ""}, {"LOGIN", "Added", ""}}},
      {"Utf8Bytes",
       "[LOGIN]\r\nID=jo\xC3\xA3o\r\n",
       {{"LOGIN", "Other", "\xE7\x8E\xA9\xE5\xAE\xB6"}},
       {{"LOGIN", "ID", ""}, {"LOGIN", "Other", ""}}},
  };
}

// Both readers get the same fallback. A key found by only one of them shows up as a difference,
// and a key with an empty value stays distinct from a missing one.
constexpr const char* kDefault = "default";

// Reads through the system with a buffer of the store's own size, so that a long value is cut at
// the same length on both sides.
std::string ProfileRead(const fs::path& file, const Entry& probe) {
  char buffer[IniFile::kReadBufferSize] = {};
  const std::string path = file.string();
  ::GetPrivateProfileStringA(probe.section.c_str(), probe.key.c_str(), kDefault, buffer,
                             sizeof buffer, path.c_str());
  // The system ends the text with a NUL even when it had to cut it, so the buffer converts
  // directly.
  return buffer;
}

// gtest builds a new fixture for each test and case, so the two directions never share a directory
// or a file.
class IniInteropTest : public ::testing::TestWithParam<InteropCase> {
 protected:
  fs::path PrepareFile() {
    const fs::path file = dir_ / "config.ini";
    // Without a seed the file is not created, and the first write has to do it.
    if (!GetParam().seed.empty()) WriteFileBytes(file, GetParam().seed);
    return file;
  }

  // The system's answer is the measure here, whatever it is. Call this after the writes; a
  // mismatch is reported with its section and key, and the remaining probes still run.
  void ExpectBothReadTheSame(const fs::path& file) {
    const IniFile ini(file);
    for (const auto& probe : GetParam().probes) {
      EXPECT_EQ(ini.ReadString(probe.section, probe.key, kDefault), ProfileRead(file, probe))
          << "[" << probe.section << "] " << probe.key;
    }
  }

  TempDir dir_;
};

TEST_P(IniInteropTest, ProfileFunctionsReadWhatTheStoreWrote) {
  const fs::path file = PrepareFile();
  const IniFile ini(file);
  for (const auto& write : GetParam().writes) {
    ASSERT_TRUE(ini.WriteString(write.section, write.key, write.value)) << write.key;
  }
  // Checked in a second loop, once all writes are done, so that a later write spoiling an earlier
  // entry is noticed. This needs the writes of a case to name different keys.
  for (const auto& write : GetParam().writes) {
    // One place of the buffer goes to the terminating NUL, so a longer value is expected back cut
    // to the size minus one.
    const std::string expected = write.value.substr(0, IniFile::kReadBufferSize - 1);
    // Quotes around a whole value are taken off by every reader.
    const bool quoted = expected.size() >= 2 && expected.front() == '"' && expected.back() == '"';
    // In the Quotes case the 13 characters written, quotes included, come back as the 11 between
    // them.
    EXPECT_EQ(ProfileRead(file, write), quoted ? expected.substr(1, expected.size() - 2) : expected)
        << write.key;
  }
  ExpectBothReadTheSame(file);
}

// The opposite direction needs no check against the written values: the system reads back its own
// writes, and the store has to agree with it.
TEST_P(IniInteropTest, StoreReadsWhatTheProfileFunctionsWrote) {
  const fs::path file = PrepareFile();
  const std::string path = file.string();
  for (const auto& write : GetParam().writes) {
    ASSERT_TRUE(::WritePrivateProfileStringA(write.section.c_str(), write.key.c_str(),
                                             write.value.c_str(), path.c_str()))
        << write.key;
  }
  ExpectBothReadTheSame(file);
}

// The case name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniInteropTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
