/*
 * Checks how a speed and a time left become one line of text, in English and Portuguese. The first
 * test runs a table of figures through a fresh TransferLine for each language; the second keeps
 * one TransferLine across a language switch to show which words it holds on to. Both depend on the
 * text table being built first and on the current language, which is shared by the whole process.
 */
#include "ui/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/text_table.h"

namespace {

using GameLauncher::TextLanguage;
using GameLauncher::TransferLine;
using update::TransferFigures;

constexpr double kKiB = 1024;
constexpr double kMiB = kKiB * kKiB;
constexpr double kTiB = kMiB * kMiB;

class TransferLineTest : public testing::Test {
 protected:
  void SetUp() override { GameLauncher::BuildTextTable(); }
  // Without this reset, the Portuguese left by one test would reach the next, whose first
  // expectation is English.
  void TearDown() override { GameLauncher::SetCurrentLanguage(0); }
};

TEST_F(TransferLineTest, SpeedAndTimeLeft) {
  struct Case {
    TransferFigures figures;
    const char* english;
    const char* portuguese;
  };
  // The unit changes only above 1024, so 1024 stays in b/s while 1536 / 1024 gives 1.50 KB/s.
  // Minutes are cut, not rounded: 200 / 60 prints 3, and 90 seconds take the singular "1 min".
  // Less than a second counts as one.
  const Case cases[] = {
      {{0, std::nullopt}, "0.00 b/s", "0.00 b/s"},
      {{1, std::nullopt}, "1.00 b/s", "1.00 b/s"},
      {{1536, 90}, "1.50 KB/s (1 min remaining)", "1.50 KB/s (1 min restante)"},
      {{1024, 30}, "1024.00 b/s (30 secs left)", "1024.00 b/s (30 segs faltando)"},
      {{2048, 200}, "2.00 KB/s (3 mins left)", "2.00 KB/s (3 mins faltando)"},
      {{1000, 0.4}, "1000.00 b/s (1 sec remaining)", "1000.00 b/s (1 seg restante)"},
      {{1536 * kKiB, 120}, "1.50 MB/s (2 mins left)", "1.50 MB/s (2 mins faltando)"},
      {{5000, 0}, "4.88 KB/s (1 sec remaining)", "4.88 KB/s (1 seg restante)"},
      // No estimate yet reads as one second.
      {{2048, std::nullopt}, "2.00 KB/s (1 sec remaining)", "2.00 KB/s (1 seg restante)"},
      // The unit stops at GB/s; a count too large for any integer is still printed.
      {{5 * kTiB, 0}, "5120.00 GB/s (1 sec remaining)", "5120.00 GB/s (1 seg restante)"},
      {{6 * kMiB * kKiB, 2}, "6.00 GB/s (2 secs left)", "6.00 GB/s (2 segs faltando)"},
      {{2048, 1e30},
       "2.00 KB/s (1000000000000000000 mins left)",
       "2.00 KB/s (1000000000000000000 mins faltando)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.english);
    for (const TextLanguage language : {TextLanguage::English, TextLanguage::Portuguese}) {
      GameLauncher::SetCurrentLanguage(static_cast<int>(language));
      // A new line per language, since a used one would carry its English unit words into the
      // Portuguese pass.
      TransferLine line;
      EXPECT_EQ(line.Text(test.figures),
                language == TextLanguage::English ? test.english : test.portuguese);
    }
  }
}

TEST_F(TransferLineTest, UnitWordsKeepTheFirstLanguageAndTheOthersFollowTheCurrentOne) {
  TransferLine line;
  EXPECT_EQ(line.Text({1024, 30}), "1024.00 b/s (30 secs left)");
  GameLauncher::SetCurrentLanguage(static_cast<int>(TextLanguage::Portuguese));
  // "secs" stays from the first call, where a fresh line would print "segs"; only "faltando" is
  // looked up anew.
  EXPECT_EQ(line.Text({1024, 30}), "1024.00 b/s (30 secs faltando)");
  EXPECT_EQ(line.Text({1024, 0.5}), "1024.00 b/s (1 sec restante)");
}

}  // namespace
