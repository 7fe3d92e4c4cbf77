/*
 * Checks splitting a command line into arguments, joining arguments back into one line, and
 * reading input lines a byte at a time.
 */
#include <gtest/gtest.h>

#include "platform/input_line.h"
#include "platform/system.h"

namespace {

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  using Args = std::vector<std::string>;
  const struct {
    const char* line;
    Args expected;
  } cases[] = {
      {" dac ", {"dac"}},
      {" dac aZ-_09", {"dac", "aZ-_09"}},
      {"", {}},
      {"   \t ", {}},
      {"elevated --settings \"/tmp/my settings.json\"",
       {"elevated", "--settings", "/tmp/my settings.json"}},
      {R"(a\\b c\"d "e\\" f)", {R"(a\\b)", R"(c"d)", R"(e\)", "f"}},
      {R"("" x)", {"", "x"}},
      {R"("a""b")", {R"(a"b)"}},
      {"wine64 --debug", {"wine64", "--debug"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.expected) << c.line;
}

// Joining has to protect what splitting would lose: empty arguments, blanks, quotes, and
// backslashes that end up before a closing quote. Plain words stay unquoted.
TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
  using Args = std::vector<std::string>;
  const Args cases[] = {
      {},
      {"elevated"},
      {"elevated", "--settings", "/tmp/my settings.json"},
      {""},
      {"a\\b", "c\"d", "e\\", "tab\there", "trailing\\ space\\"},
      {"C:\\Program Files\\Game\\", "\\\"quoted\\\""},
  };
  for (const Args& arguments : cases) {
    const std::string line = platform::JoinCommandLine(arguments);
    EXPECT_EQ(platform::SplitCommandLine(line), arguments) << line;
  }
  EXPECT_EQ(platform::JoinCommandLine({"elevated", "--headless"}), "elevated --headless");
}

// Lines of standard input: without their line ending, cut at the limit, and nothing once the
// input has ended.
TEST(ReadLineBytewise, SplitsAtLineFeedsAndCutsLongLines) {
  const std::string input = "pause\r\nresume\n\nlonger than eight\nlast";
  std::size_t at = 0;
  const auto next = [&](char& byte) {
    if (at == input.size()) return false;
    byte = input[at++];
    return true;
  };
  std::vector<std::optional<std::string>> lines;
  // Five lines and then the end: the rest of the cut line is skipped up to its line feed, and the
  // last line counts without one.
  for (int i = 0; i < 6; ++i) lines.push_back(platform::ReadLineBytewise(next, 8));
  EXPECT_EQ(lines, (std::vector<std::optional<std::string>>{"pause", "resume", "", "longer t",
                                                            "last", std::nullopt}));
}

}  // namespace
