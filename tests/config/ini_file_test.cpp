/*
 * Checks how single values are read from and written to an INI file, comparing returned strings
 * and whole files byte for byte. The fixture gives each test a fresh directory and an IniFile
 * whose path does not exist yet, so a test that needs content puts raw bytes there first and then
 * calls ReadString or WriteString. Two tables cover the parsing rules and the edits a write may
 * make, while the single tests cover size limits, refused names, failing paths, links and threads.
 * Both directions share one set of rules: what a write stores, a read must find again.
 */
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace config {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// No value stored in these tests equals this text, so getting it back shows that the key counted
// as absent. An empty string can instead come from a key stored with an empty value.
constexpr std::string_view kDefault = "default";

// Supplies the case part of each parameterised test name. GoogleTest accepts only letters, digits
// and underscores there and needs the names within a suite to be unique, so new cases must keep to
// that.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

// The members build on each other in declaration order: path_ needs dir_, and ini_ needs path_.
// Reordering them would use a member before it is constructed.
class IniFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "settings.ini";
  IniFile ini_{path_};
};

struct ReadCase {
  const char* name;
  std::string content;
  std::string section;
  std::string key;
  // The exact text to be returned; "default" marks the cases where the lookup must find nothing.
  std::string expected;
};

// GoogleTest finds this overload through the namespace of the argument and uses it to describe the
// parameter, so its output shows the short name and not a dump of raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class IniFileReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniFileReadTest, ReadsLikeTheProfileFunctions) {
  const ReadCase& c = GetParam();
  WriteFileBytes(path_, c.content);
  EXPECT_EQ(ini_.ReadString(c.section, c.key, kDefault), c.expected);
}

// The value starts after the first equals sign, so a=b stays whole. Only the first section of a
// name is searched: with A=1 in [S] and Key=2 in a later [s], Key is absent. The NUL case passes
// the length 16 because the string would otherwise end at its embedded zero byte: 5 bytes of
// header line, 4 of "Key=", 5 of value and 2 of line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileReadTest,
    ::testing::Values(
        ReadCase{"Plain", "[S]\r\nKey=value\r\n", "S", "Key", "value"},
        ReadCase{"NamesIgnoreCase", "[GraPHics]\r\nresolutionWIDTH=1\r\n", "GRAPHICS",
                 "ResolutionWidth", "1"},
        ReadCase{"BlanksAroundNamesAndValue", "  [S]  \r\n \t Key \t=  a b  \t\r\n", "S", "Key",
                 "a b"},
        ReadCase{"BlanksInsideBrackets", "[  S  ]\r\nKey=v\r\n", "S", "Key", "v"},
        ReadCase{"QueryNamesTrimmed", "[S]\r\nKey=v\r\n", " S ", "\tKey ", "v"},
        ReadCase{"DoubleQuotesStripped", "[S]\r\nKey=\"  spaced  \"\r\n", "S", "Key", "  spaced  "},
        ReadCase{"SingleQuotesStripped", "[S]\r\nKey='v'\r\n", "S", "Key", "v"},
        ReadCase{"EmptyQuotes", "[S]\r\nKey=\"\"\r\n", "S", "Key", ""},
        ReadCase{"MismatchedQuotesKept", "[S]\r\nKey=\"v'\r\n", "S", "Key", "\"v'"},
        ReadCase{"LoneQuoteKept", "[S]\r\nKey=\"\r\n", "S", "Key", "\""},
        ReadCase{"InnerQuotesKept", "[S]\r\nKey=a\"b\"\r\n", "S", "Key", "a\"b\""},
        ReadCase{"ValueMayContainEquals", "[S]\r\nKey=a=b\r\n", "S", "Key", "a=b"},
        ReadCase{"EmptyValueIsNotAbsent", "[S]\r\nKey=\r\n", "S", "Key", ""},
        ReadCase{"LineWithoutEqualsIsAbsent", "[S]\r\nKey\r\n", "S", "Key", "default"},
        ReadCase{"SemicolonIsNoInlineComment", "[S]\r\nKey=1 ; note\r\n", "S", "Key", "1 ; note"},
        ReadCase{"CommentedOutKeyIsAbsent", "[S]\r\n;Key=old\r\n", "S", "Key", "default"},
        ReadCase{"CommentDoesNotEndSection", "[S]\r\n; note\r\nKey=v\r\n", "S", "Key", "v"},
        ReadCase{"TextAfterHeaderIgnored", "[S] ; note\r\nKey=v\r\n", "S", "Key", "v"},
        ReadCase{"HeaderWithoutBracketStartsNoSection", "[S]\r\n[Broken\r\nKey=v\r\n", "S", "Key",
                 "v"},
        ReadCase{"KeyBeforeAnySectionIsAbsent", "Key=v\r\n[S]\r\n", "S", "Key", "default"},
        ReadCase{"KeyOfAnotherSectionIsAbsent", "[T]\r\nKey=v\r\n[S]\r\n", "S", "Key", "default"},
        ReadCase{"FirstDuplicateKeyWins", "[S]\r\nKey=1\r\nKey=2\r\n", "S", "Key", "1"},
        ReadCase{"FirstDuplicateSectionWins", "[S]\r\nKey=1\r\n[S]\r\nKey=2\r\n", "S", "Key", "1"},
        ReadCase{"LaterDuplicateSectionUnseen", "[S]\r\nA=1\r\n[s]\r\nKey=2\r\n", "S", "Key",
                 "default"},
        ReadCase{"LfLineEnds", "[S]\nA=1\nKey=v\n", "S", "Key", "v"},
        ReadCase{"CrLineEnds", "[S]\rA=1\rKey=v\r", "S", "Key", "v"},
        ReadCase{"NoFinalLineEnd", "[S]\r\nKey=v", "S", "Key", "v"},
        ReadCase{"Utf8BomBeforeFirstHeader", "\xEF\xBB\xBF[S]\r\nKey=v\r\n", "S", "Key", "v"},
        ReadCase{"Utf8ValueKeptByteForByte", "[S]\r\nKey=Jo\xC3\xA3o\r\n", "S", "Key",
                 "Jo\xC3\xA3o"},
        ReadCase{"NulEndsValue", std::string("[S]\r\nKey=ab\0cd\r\n", 16), "S", "Key", "ab"},
        ReadCase{"EmptyKeyNameGetsDefault", "[S]\r\n=v\r\n", "S", "", "default"},
        ReadCase{"EmptySectionNameGetsDefault", "[]\r\nKey=v\r\n", "", "Key", "default"}),
    CaseName<ReadCase>);

TEST_F(IniFileTest, MissingFileGivesDefault) {
  EXPECT_EQ(ini_.ReadString("S", "Key", kDefault), kDefault);
  EXPECT_FALSE(std::filesystem::exists(path_)) << "reading must not create the file";
}

// No file exists here, so both reads fall back to the default, which is itself processed: trailing
// spaces go while the leading one stays, and a size of 4 leaves 3 characters.
TEST_F(IniFileTest, DefaultLosesTrailingSpacesAndIsCut) {
  EXPECT_EQ(ini_.ReadString("S", "Key", " one two  "), " one two");
  EXPECT_EQ(ini_.ReadString("S", "Key", "abcdef", 4), "abc");
}

// The size counts a terminator, as in a C buffer. Without a size argument 254 characters fit, so
// Exact comes back whole and Longer, with 258, loses its "tail".
TEST_F(IniFileTest, ReadIsCutToBufferSizeLessOne) {
  const std::string exact(254, 'x');
  const std::string longer = std::string(254, 'y') + "tail";
  WriteFileBytes(path_, "[S]\r\nExact=" + exact + "\r\nLonger=" + longer +
                            "\r\nQuoted=\"abcd\"\r\nShort=abc\r\n");

  EXPECT_EQ(ini_.ReadString("S", "Exact", kDefault), exact);
  EXPECT_EQ(ini_.ReadString("S", "Longer", kDefault), std::string(254, 'y'));
  // Cutting first would leave a quote and abc, with no closing quote to match, and the opening
  // quote would then be kept.
  EXPECT_EQ(ini_.ReadString("S", "Quoted", kDefault, 5), "abcd") << "quotes go before the cut";
  EXPECT_EQ(ini_.ReadString("S", "Quoted", kDefault, 3), "ab");
  // Size 1 leaves room for no characters, and size 0 must give the same empty result without the
  // subtraction of one going below zero.
  EXPECT_EQ(ini_.ReadString("S", "Short", kDefault, 1), "");
  EXPECT_EQ(ini_.ReadString("S", "Short", kDefault, 0), "");
}

// A directory in the file's place exists but has no content to read. The write must report failure
// and not treat the path as an empty or missing file that it may replace.
TEST_F(IniFileTest, UnreadableFileGivesDefaultAndIsNotWritten) {
  std::filesystem::create_directory(path_);
  EXPECT_EQ(ini_.ReadString("S", "Key", kDefault), kDefault);
  EXPECT_FALSE(ini_.WriteString("S", "Key", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

// The fixed seed yields the same garbage on every run. The long run of opening brackets never
// closes, so it forms no header, and the key of a million characters puts a very long line through
// the parser.
TEST_F(IniFileTest, DamagedFileReadsAsDefaultsAndStaysWritable) {
  std::mt19937 random(20240611);
  std::string garbage(64 * 1024, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  const std::string content = garbage + std::string(2 * 1024 * 1024, '[') + "\r\n" +
                              std::string(1024 * 1024, 'k') + "=v\r\n";
  WriteFileBytes(path_, content);

  EXPECT_EQ(ini_.ReadString("S", "Key", kDefault), kDefault);

  ASSERT_TRUE(ini_.WriteString("S", "Key", "v"));
  EXPECT_EQ(ini_.ReadString("S", "Key", kDefault), "v");
  const std::string written = ReadFileBytes(path_);
  // Only the leading part is compared, because the new section and key are appended behind the old
  // content.
  EXPECT_EQ(written.substr(0, content.size()), content) << "existing bytes must survive";
}

// The wanted key stands at the very start, so getting the default shows that a file above the size
// limit is rejected as a whole and not read up to the limit. A write must refuse too, since
// rewriting from partly read content would lose the rest.
TEST_F(IniFileTest, OversizedFileIsLeftAlone) {
  const std::string content = "[S]\r\nKey=v\r\n" + std::string(17 * 1024 * 1024, ' ');
  WriteFileBytes(path_, content);
  EXPECT_EQ(ini_.ReadString("S", "Key", kDefault), kDefault);
  EXPECT_FALSE(ini_.WriteString("S", "Key", "w"));
  EXPECT_EQ(ReadFileBytes(path_).size(), content.size());
}

// The three writes take different paths: the first creates the file and its section, the second
// adds to that section, and the third opens a new one. An empty value is stored as "key3=" and
// does not remove the key.
TEST_F(IniFileTest, WriteCreatesFileWithWindowsLineEnds) {
  ASSERT_TRUE(ini_.WriteString("App1", "key1", "string1"));
  ASSERT_TRUE(ini_.WriteString("App1", "key2", "string2"));
  ASSERT_TRUE(ini_.WriteString("App2", "key3", ""));
  EXPECT_EQ(ReadFileBytes(path_), "[App1]\r\nkey1=string1\r\nkey2=string2\r\n[App2]\r\nkey3=\r\n");
}

struct WriteCase {
  const char* name;
  std::string before;
  std::string section;
  std::string key;
  std::string value;
  // Bytes of the whole file after the write, so an unwanted change to any other line fails the
  // case.
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class IniFileWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

// The byte comparison shows where the edit landed. The read that follows shows that reading picks
// the same line as writing did, which matters when a key or section occurs twice.
TEST_P(IniFileWriteTest, ChangesOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  WriteFileBytes(path_, c.before);
  ASSERT_TRUE(ini_.WriteString(c.section, c.key, c.value));
  EXPECT_EQ(ReadFileBytes(path_), c.after);
  EXPECT_EQ(ini_.ReadString(c.section, c.key, kDefault, 1024), c.value);
}

// A replacement touches only the value, so the spacing around 800 stays around 1920. A new key
// follows the last entry of its section, ahead of trailing comments and blank lines: z=3 lands
// between x=1 and "; about B". Added lines take the line end the file already uses, or CR LF where
// it has none, and an unterminated last line is ended first so that the new text does not run into
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileWriteTest,
    ::testing::Values(
        WriteCase{"ReplaceKeepsSpellingSpacingAndOtherLines",
                  "; settings\r\n[Graphics]\r\n  resolutionwidth = 800  \r\nOther=1\r\n\r\n",
                  "GRAPHICS", "ResolutionWidth", "1920",
                  "; settings\r\n[Graphics]\r\n  resolutionwidth = 1920  \r\nOther=1\r\n\r\n"},
        WriteCase{"ReplaceQuotedValue", "[S]\r\nKey=\"old\"\r\n", "S", "Key", "new",
                  "[S]\r\nKey=new\r\n"},
        WriteCase{"ReplaceEmptyValue", "[S]\r\nKey=\r\nNext=1\r\n", "S", "Key", "v",
                  "[S]\r\nKey=v\r\nNext=1\r\n"},
        WriteCase{"ReplaceWithEmptyValue", "[S]\r\nKey=v\r\n", "S", "Key", "", "[S]\r\nKey=\r\n"},
        WriteCase{"KeyWithoutEqualsGetsValue", "[S]\r\nFlag\r\n", "S", "Flag", "1",
                  "[S]\r\nFlag=1\r\n"},
        WriteCase{"ReplaceFirstOfDuplicateKeys", "[S]\r\nKey=1\r\nKey=2\r\n", "S", "Key", "3",
                  "[S]\r\nKey=3\r\nKey=2\r\n"},
        WriteCase{"NewKeyAfterLastEntryOfSection", "[A]\r\nx=1\r\n; about B\r\n\r\n[B]\r\ny=2\r\n",
                  "A", "z", "3", "[A]\r\nx=1\r\nz=3\r\n; about B\r\n\r\n[B]\r\ny=2\r\n"},
        WriteCase{"NewKeyInEmptySectionFollowsHeader", "[A]\r\n\r\n[B]\r\n", "a", "k", "v",
                  "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        WriteCase{"NewKeyGoesToFirstDuplicateSection", "[S]\r\nA=1\r\n[S]\r\nKey=2\r\n", "S", "Key",
                  "3", "[S]\r\nA=1\r\nKey=3\r\n[S]\r\nKey=2\r\n"},
        WriteCase{"NewKeyAfterUnterminatedLastLine", "[S]\r\nA=1", "S", "B", "2",
                  "[S]\r\nA=1\r\nB=2\r\n"},
        WriteCase{"NewKeyAfterUnterminatedHeader", "[S]", "S", "B", "2", "[S]\r\nB=2\r\n"},
        WriteCase{"NewSectionAppendedAtEnd", "[A]\r\nx=1\r\n\r\n", "B", "y", "2",
                  "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n"},
        WriteCase{"NewSectionAfterUnterminatedLine", "[A]\r\nx=1", "B", "y", "2",
                  "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
        WriteCase{"LfFileStaysLf", "[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        WriteCase{"LfFileGetsLfSection", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        WriteCase{"CrFileStaysCr", "[A]\rx=1\r", "A", "x", "2", "[A]\rx=2\r"},
        WriteCase{"BomKept", "\xEF\xBB\xBF[A]\r\nx=1\r\n", "A", "x", "2",
                  "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        WriteCase{"BomOnlyFile", "\xEF\xBB\xBF", "A", "x", "1", "\xEF\xBB\xBF[A]\r\nx=1\r\n"},
        WriteCase{"EmptyFile", "", "A", "x", "1", "[A]\r\nx=1\r\n"},
        WriteCase{"Utf8ValueByteForByte", "[LOGIN]\r\nID=old\r\n", "LOGIN", "ID",
                  "Jo\xC3\xA3o \xE5\x90\x8D", "[LOGIN]\r\nID=Jo\xC3\xA3o \xE5\x90\x8D\r\n"}),
    CaseName<WriteCase>);

// The line breaks are dropped and the rest of the value is kept, so [Vendor] and Evil=1 remain
// plain text on the ID line. Written as given, they would become a header and a key of their own.
TEST_F(IniFileTest, LineBreaksInValueCannotInjectLines) {
  WriteFileBytes(path_, "[LOGIN]\r\nID=old\r\n");
  ASSERT_TRUE(ini_.WriteString("LOGIN", "ID", "me\r\n[Vendor]\r\nEvil=1\nMore=2\r"));

  EXPECT_EQ(ReadFileBytes(path_), "[LOGIN]\r\nID=me[Vendor]Evil=1More=2\r\n");
  EXPECT_EQ(ini_.ReadString("Vendor", "Evil", kDefault), kDefault);
  EXPECT_EQ(ini_.ReadString("LOGIN", "More", kDefault), kDefault);
}

// Each pair would be lost or misread after writing. A blank name trims to nothing, a line break
// splits the name, "a=b" would read back as key a, "[T]" would turn into a header and ";Key" into
// a comment.
TEST_F(IniFileTest, NamesThatCannotBeReadBackAreRefused) {
  const std::string content = "[S]\r\nKey=v\r\n";
  WriteFileBytes(path_, content);
  for (const auto& [section, key] :
       std::vector<std::pair<std::string, std::string>>{{"", "Key"},
                                                        {"S", ""},
                                                        {" ", "Key"},
                                                        {"S\r\nT", "Key"},
                                                        {"S", "Key\nX"},
                                                        {"S", "a=b"},
                                                        {"S", "[T]"},
                                                        {"S", ";Key"}}) {
    EXPECT_FALSE(ini_.WriteString(section, key, "w")) << section << "/" << key;
  }
  EXPECT_EQ(ReadFileBytes(path_), content);
}

TEST_F(IniFileTest, WriteFailsWithoutDirectoryAndLeavesNoTemporaryFiles) {
  IniFile nowhere(dir_ / "missing" / "settings.ini");
  EXPECT_FALSE(nowhere.WriteString("S", "Key", "v"));

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ini_.WriteString("S", "Key" + std::to_string(i), "v"));
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    entries.push_back(entry.path().filename());
  }
  // Listing the directory also shows that the failed write did not create "missing", which would
  // appear as a second entry.
  EXPECT_EQ(entries, std::vector<std::filesystem::path>{"settings.ini"});
}

// Moving a new file onto path_ would replace the link and leave the target with its old value, so
// both the link and the target's bytes are checked.
TEST_F(IniFileTest, WritesThroughSymbolicLink) {
  const auto target = dir_ / "real.ini";
  WriteFileBytes(target, "[S]\r\nKey=old\r\n");
  std::filesystem::create_symlink(target, path_);

  ASSERT_TRUE(ini_.WriteString("S", "Key", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFileBytes(target), "[S]\r\nKey=new\r\n");
}

// The UI thread and workers write different keys of one file at the same time, each through its
// own object; no write may undo another, and a reader never sees a half-written file.
TEST_F(IniFileTest, ConcurrentWritersLoseNoUpdate) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 25;
  // Written before the reader starts and never changed afterwards, so any other result means that
  // the reader met a missing or incomplete file.
  ASSERT_TRUE(ini_.WriteString("Anchor", "Key", "kept"));

  std::atomic<bool> writing{true};
  std::atomic<int> tornReads{0};
  std::thread reader([&] {
    const IniFile file(path_);
    while (writing) {
      if (file.ReadString("Anchor", "Key", kDefault) != "kept") ++tornReads;
    }
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      // Separate objects on one path mean that a lock held inside a single IniFile could not keep
      // the writers apart.
      const IniFile file(path_);
      // Threads 0 and 2 share Thread0, and 1 and 3 share Thread1, so writers compete within one
      // section as well as across the file.
      const std::string section = "Thread" + std::to_string(t % 2);
      // The first round inserts the keys and the second replaces their values, so both kinds of
      // edit run concurrently.
      for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < kKeys; ++k) {
          const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
          file.WriteString(section, key, std::to_string(round * 1000 + k));
        }
      }
    });
  }
  // The writers must finish before the flag is cleared, so that the reader covers all their work.
  // Joining the reader before clearing the flag would wait forever.
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();

  EXPECT_EQ(tornReads, 0);
  // Only second-round values pass: T3K7 in Thread1 must be 1007, and 7 would mean that its last
  // update was lost.
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeys; ++k) {
      const std::string key = "T" + std::to_string(t) + "K" + std::to_string(k);
      EXPECT_EQ(ini_.ReadString("Thread" + std::to_string(t % 2), key, kDefault),
                std::to_string(1000 + k))
          << key;
    }
  }
}

}  // namespace
}  // namespace config
