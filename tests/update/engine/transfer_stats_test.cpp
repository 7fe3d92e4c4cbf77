#include "update/transfer_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

using update::TransferStats;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;
constexpr std::uint64_t kTiB = kMiB * kMiB;

// The four words of the statistics line in the two languages the player can choose.
const std::map<std::uint32_t, std::string> kEnglish = {
    {8, "sec"}, {9, "min"}, {10, "left"}, {11, "remaining"}};
const std::map<std::uint32_t, std::string> kPortuguese = {
    {8, "seg"}, {9, "min"}, {10, "faltando"}, {11, "restante"}};

class TransferStatsTest : public testing::Test {
 protected:
  TransferStats MakeStats() {
    return TransferStats([this](std::uint32_t id) { return language_->at(id); },
                         [this] { return now_; });
  }

  const std::map<std::uint32_t, std::string>* language_ = &kEnglish;
  std::uint64_t now_ = 50000;
};

TEST_F(TransferStatsTest, SpeedAndTimeLeftAfterOneSecond) {
  struct Case {
    std::uint64_t received;
    std::uint64_t planned;
    const char* english;
    const char* portuguese;
  };
  const Case cases[] = {
      {0, 1000, "0.00 b/s", "0.00 b/s"},
      {1, 1000, "1.00 b/s", "1.00 b/s"},
      {1536, 1536 + 1536 * 90, "1.50 KB/s (1 min remaining)", "1.50 KB/s (1 min restante)"},
      {1024, 1024 + 1024 * 30, "1024.00 b/s (30 secs left)", "1024.00 b/s (30 segs faltando)"},
      {2048, 2048 + 2048 * 200, "2.00 KB/s (3 mins left)", "2.00 KB/s (3 mins faltando)"},
      {1000, 1400, "1000.00 b/s (1 sec remaining)", "1000.00 b/s (1 seg restante)"},
      {1536 * kKiB, 1536 * kKiB * 121, "1.50 MB/s (2 mins left)", "1.50 MB/s (2 mins faltando)"},
      // More received than planned (retried downloads): a negative time reads as 1 second.
      {5000, 4000, "4.88 KB/s (1 sec remaining)", "4.88 KB/s (1 seg restante)"},
      // Counts beyond 32 bits; the unit stops at GB/s.
      {5 * kTiB, 5 * kTiB, "5120.00 GB/s (1 sec remaining)", "5120.00 GB/s (1 seg restante)"},
      {6 * kMiB * kKiB, 6 * kMiB * kKiB * 3, "6.00 GB/s (2 secs left)",
       "6.00 GB/s (2 segs faltando)"},
  };
  for (const Case& test : cases) {
    for (const auto* language : {&kEnglish, &kPortuguese}) {
      SCOPED_TRACE(test.english);
      language_ = language;
      TransferStats stats = MakeStats();
      stats.Begin();
      now_ += 1000;
      EXPECT_EQ(stats.Text(test.received, test.planned),
                language == &kEnglish ? test.english : test.portuguese);
    }
  }
}

TEST_F(TransferStatsTest, AverageSinceTheStartBetweenSamplesOfOneSecond) {
  TransferStats stats = MakeStats();
  stats.Begin();
  const std::uint64_t planned = 100 * kMiB;

  now_ += 500;  // half a second: the average since the start
  EXPECT_EQ(stats.Text(500, planned).substr(0, 11), "1000.00 b/s");
  now_ += 500;  // a full second since the last sample: the rate of that interval
  EXPECT_EQ(stats.Text(1500, planned).substr(0, 9), "1.46 KB/s");
  now_ += 200;  // 1700 bytes in 1.2 seconds
  EXPECT_EQ(stats.Text(1700, planned).substr(0, 9), "1.38 KB/s");
  now_ += 800;  // 3200 bytes since the sample a second ago
  EXPECT_EQ(stats.Text(4700, planned).substr(0, 9), "3.12 KB/s");
  EXPECT_DOUBLE_EQ(stats.Speed(), 4700 / 2.0);
}

// The numbers behind the line: what machine-readable progress reports.
TEST_F(TransferStatsTest, FiguresAreTheNumbersOfTheLine) {
  struct Case {
    std::uint64_t received;
    std::uint64_t planned;
    double bytesPerSecond;
    std::optional<double> secondsLeft;
  };
  const Case cases[] = {
      {0, 1000, 0, std::nullopt},  // nothing received: no estimate
      {1536, 1536 + 1536 * 90, 1536, 90},
      {2048, 2048 + 2048 * 200, 2048, 200},
      {5000, 4000, 5000, 0},  // more received than planned
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.received);
    TransferStats stats = MakeStats();
    stats.Begin();
    now_ += 1000;
    const std::string line = stats.Text(test.received, test.planned);
    EXPECT_DOUBLE_EQ(stats.lastFigures().bytesPerSecond, test.bytesPerSecond) << line;
    EXPECT_EQ(stats.lastFigures().secondsLeft, test.secondsLeft) << line;
  }
}

TEST_F(TransferStatsTest, NothingToMeasureReadsAsZero) {
  // Begun at tick 0: never started.
  now_ = 0;
  TransferStats notStarted = MakeStats();
  notStarted.Begin();
  now_ = 3000;
  EXPECT_EQ(notStarted.Text(5000, 10000), "0.00 b/s");

  // Asked in the same millisecond as the start.
  TransferStats sameTick = MakeStats();
  sameTick.Begin();
  EXPECT_EQ(sameTick.Text(5000, 10000), "0.00 b/s");
}

TEST_F(TransferStatsTest, UnitWordsKeepTheFirstLanguageAndTheOthersFollowTheCurrentOne) {
  TransferStats stats = MakeStats();
  stats.Begin();
  now_ += 1000;
  EXPECT_EQ(stats.Text(1024, 1024 + 1024 * 30), "1024.00 b/s (30 secs left)");

  language_ = &kPortuguese;
  now_ += 1000;
  EXPECT_EQ(stats.Text(2048, 2048 + 1024 * 30), "1024.00 b/s (30 secs faltando)");
  now_ += 1000;
  EXPECT_EQ(stats.Text(3072, 3072 + 512), "1024.00 b/s (1 sec restante)");
}

}  // namespace
