/*
 * Checks the JSON lines that JsonProgressWriter produces for a program following a run. Each test
 * points a writer at a temporary file, makes a few calls, collects the text with Lines and closes
 * the file, then turns the lines into documents with Parse and compares their fields. Lines
 * returns copies, so closing the file before parsing is fine. The tests assert the number of lines
 * first because they then index them.
 */
#include "shell/json_progress.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdio>
#include <string>
#include <vector>

namespace shell {
namespace {

// The lines written to `file`, each with its line feed.
std::vector<std::string> Lines(std::FILE* file) {
  std::rewind(file);
  // The last string is the line still being read: each line feed completes it and opens a new one.
  // "a\nb\n" thus gives "a\n", "b\n" and an empty string, which pop_back removes, and an empty
  // file gives no lines. Text after the final line feed would be dropped too.
  std::vector<std::string> lines(1);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    lines.back() += static_cast<char>(c);
    if (c == '\n') lines.emplace_back();
  }
  lines.pop_back();
  return lines;
}

// One object per line, plain printable ASCII (every control character escaped, DEL too), that a
// strict parser accepts.
rapidjson::Document Parse(const std::string& line) {
  rapidjson::Document document;
  EXPECT_EQ(line.back(), '\n');
  for (const char c : line.substr(0, line.size() - 1)) {
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7F), so other characters must arrive as escapes.
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " in " << line;
  }
  document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size() - 1);
  EXPECT_FALSE(document.HasParseError()) << line;
  EXPECT_TRUE(document.IsObject()) << line;
  return document;
}

// Uses the stored length because a JSON string may contain a NUL, which would cut a C string
// short. A value of another type gives a marker text, so the comparison fails instead of GetString
// asserting.
std::string StringOf(const rapidjson::Value& value) {
  return value.IsString() ? std::string(value.GetString(), value.GetStringLength()) : "<none>";
}

// Texts from a server can hold anything: each comes back from the JSON as it was sent, bytes
// that are not UTF-8 as U+FFFD.
TEST(JsonProgressWriterTest, HostileTextsReadBackFromValidJson) {
  // U+FFFD in UTF-8. The cases expect one for each rejected byte, not one for each broken
  // sequence: the cut-off E2 82 gives two, the surrogate ED A0 80 three.
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string sent;
    std::string readBack;
  } cases[] = {
      {"quotes and backslashes", R"(say "hi" \ \u0041 bye)", R"(say "hi" \ \u0041 bye)"},
      {"control characters", std::string("a\x1b[2J\r\n\t\x01\x7f\0z", 10),
       std::string("a\x1b[2J\r\n\t\x01\x7f\0z", 10)},
      {"C1 control and line separator",
       "\xC2\x9B"
       "2J \xE2\x80\xA8.",
       "\xC2\x9B"
       "2J \xE2\x80\xA8."},
      {"beyond ASCII", "Verifica\xC3\xA7\xC3\xA3o \xE7\x89\x88 \xF0\x9F\x98\x80",
       "Verifica\xC3\xA7\xC3\xA3o \xE7\x89\x88 \xF0\x9F\x98\x80"},
      {"cut off at the end", "ab\xE2\x82", "ab" + replacement + replacement},
      {"stray continuation, overlong, impossible byte", "\x80x\xC0\xAFy\xFF",
       replacement + "x" + replacement + replacement + "y" + replacement},
      {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       replacement + replacement + replacement + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    JsonProgressWriter writer(out);
    writer.State("downloading", c.sent);
    writer.Message(c.sent, c.sent, GameLauncher::MessageBoxButtons::YesNo,
                   GameLauncher::MessageBoxResult::No);
    const std::vector<std::string> lines = Lines(out);
    std::fclose(out);
    // One case contains a line feed; written unescaped, it would split an object and raise this
    // count.
    ASSERT_EQ(lines.size(), 2u);

    const rapidjson::Document state = Parse(lines[0]);
    EXPECT_EQ(StringOf(state["type"]), "state");
    EXPECT_EQ(StringOf(state["state"]), "downloading");
    EXPECT_EQ(StringOf(state["text"]), c.readBack);

    const rapidjson::Document message = Parse(lines[1]);
    EXPECT_EQ(StringOf(message["type"]), "message");
    EXPECT_EQ(StringOf(message["caption"]), c.readBack);
    EXPECT_EQ(StringOf(message["text"]), c.readBack);
    ASSERT_TRUE(message["buttons"].IsArray());
    ASSERT_EQ(message["buttons"].Size(), 2u);
    EXPECT_EQ(StringOf(message["buttons"][0]), "yes");
    EXPECT_EQ(StringOf(message["buttons"][1]), "no");
    EXPECT_EQ(StringOf(message["answer"]), "no");
  }
}

// What is not known yet is null, never a made-up number.
TEST(JsonProgressWriterTest, ProgressNumbersAndUnknowns) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  JsonProgressWriter writer(out);
  writer.Progress({"scanning", 12.5, 0, 4096, std::nullopt, std::nullopt});
  // The fractional rate must come out as an integer, since GetUint64 below accepts nothing else;
  // 1536.4 gives 1536 whether rounded or cut off.
  writer.Progress({"downloading", 50.0, 2048, 4096, 1536.4, 2.0});
  writer.Result("interrupted", 130);
  const std::vector<std::string> lines = Lines(out);
  std::fclose(out);
  ASSERT_EQ(lines.size(), 3u);

  const rapidjson::Document scanning = Parse(lines[0]);
  EXPECT_EQ(StringOf(scanning["type"]), "progress");
  EXPECT_EQ(StringOf(scanning["state"]), "scanning");
  EXPECT_DOUBLE_EQ(scanning["percent"].GetDouble(), 12.5);
  EXPECT_EQ(scanning["bytesTotal"].GetUint64(), 4096u);
  EXPECT_TRUE(scanning["bytesPerSecond"].IsNull());
  EXPECT_TRUE(scanning["secondsLeft"].IsNull());

  const rapidjson::Document downloading = Parse(lines[1]);
  EXPECT_EQ(downloading["bytesDone"].GetUint64(), 2048u);
  EXPECT_EQ(downloading["bytesPerSecond"].GetUint64(), 1536u);
  EXPECT_EQ(downloading["secondsLeft"].GetUint64(), 2u);

  const rapidjson::Document result = Parse(lines[2]);
  EXPECT_EQ(StringOf(result["type"]), "result");
  EXPECT_EQ(StringOf(result["outcome"]), "interrupted");
  EXPECT_EQ(result["exitCode"].GetInt(), 130);
  // The temporary document lives until the end of the full expression, so the member is still
  // valid when read.
  for (const std::string& line : lines) EXPECT_TRUE(Parse(line)["elapsedMs"].IsUint64()) << line;
}

}  // namespace
}  // namespace shell
