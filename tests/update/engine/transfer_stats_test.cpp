#include "update/transfer_stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using update::TransferFigures;
using update::TransferStats;

constexpr std::uint64_t kMiB = 1024 * 1024;

class TransferStatsTest : public testing::Test {
 protected:
  TransferStats MakeStats() {
    return TransferStats([this] { return now_; });
  }

  std::uint64_t now_ = 50000;
};

TEST_F(TransferStatsTest, SpeedAndTimeLeftAfterOneSecond) {
  struct Case {
    std::uint64_t received;
    std::uint64_t planned;
    double bytesPerSecond;
    std::optional<double> secondsLeft;
  };
  const Case cases[] = {
      {0, 1000, 0, std::nullopt},  // nothing received: no estimate
      {1, 1000, 1, std::nullopt},  // too slow to estimate
      {1536, 1536 + 1536 * 90, 1536, 90},
      {2048, 2048 + 2048 * 200, 2048, 200},
      {1000, 1400, 1000, 0.4},
      {5000, 4000, 5000, 0},  // more received than planned (retried downloads): none left
      // Counts beyond 32 bits.
      {6 * kMiB * 1024, 6 * kMiB * 1024 * 3, 6.0 * kMiB * 1024, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.received);
    TransferStats stats = MakeStats();
    stats.Begin();
    now_ += 1000;
    const TransferFigures figures = stats.Sample(test.received, test.planned);
    EXPECT_DOUBLE_EQ(figures.bytesPerSecond, test.bytesPerSecond);
    ASSERT_EQ(figures.secondsLeft.has_value(), test.secondsLeft.has_value());
    if (test.secondsLeft) {
      EXPECT_DOUBLE_EQ(*figures.secondsLeft, *test.secondsLeft);
    }
    EXPECT_DOUBLE_EQ(stats.lastFigures().bytesPerSecond, figures.bytesPerSecond);
  }
}

TEST_F(TransferStatsTest, AverageSinceTheStartBetweenSamplesOfOneSecond) {
  TransferStats stats = MakeStats();
  stats.Begin();
  const std::uint64_t planned = 100 * kMiB;

  now_ += 500;  // half a second: the average since the start
  EXPECT_DOUBLE_EQ(stats.Sample(500, planned).bytesPerSecond, 1000);
  now_ += 500;  // a full second since the last sample: the rate of that interval
  EXPECT_DOUBLE_EQ(stats.Sample(1500, planned).bytesPerSecond, 1500);
  now_ += 200;  // 1700 bytes in 1.2 seconds
  EXPECT_DOUBLE_EQ(stats.Sample(1700, planned).bytesPerSecond, 1700 / 1.2);
  now_ += 800;  // 3200 bytes since the sample a second ago
  EXPECT_DOUBLE_EQ(stats.Sample(4700, planned).bytesPerSecond, 3200);
  EXPECT_DOUBLE_EQ(stats.Speed(), 4700 / 2.0);
}

// A pause shows no speed and no time left, and its length counts toward neither afterwards.
TEST_F(TransferStatsTest, PausedTimeIsLeftOut) {
  TransferStats stats = MakeStats();
  stats.Begin();
  const std::uint64_t planned = 10000;
  now_ += 1000;
  EXPECT_DOUBLE_EQ(stats.Sample(1000, planned).bytesPerSecond, 1000);
  stats.Pause();
  stats.Pause();  // a second pause changes nothing
  now_ += 60000;
  const TransferFigures paused = stats.Sample(1000, planned);
  EXPECT_EQ(paused.bytesPerSecond, 0);
  EXPECT_FALSE(paused.secondsLeft);
  stats.Resume();
  stats.Resume();
  now_ += 500;  // 1500 bytes in 1.5 s of transfer
  const TransferFigures resumed = stats.Sample(1500, planned);
  EXPECT_DOUBLE_EQ(resumed.bytesPerSecond, 1000);
  ASSERT_TRUE(resumed.secondsLeft);
  EXPECT_DOUBLE_EQ(*resumed.secondsLeft, 8.5);
  now_ += 500;  // a second of transfer since the last interval's sample: its rate
  EXPECT_DOUBLE_EQ(stats.Sample(2500, planned).bytesPerSecond, 1500);
}

TEST_F(TransferStatsTest, NothingToMeasureReadsAsZero) {
  // Begun at tick 0: never started.
  now_ = 0;
  TransferStats notStarted = MakeStats();
  notStarted.Begin();
  now_ = 3000;
  EXPECT_EQ(notStarted.Sample(5000, 10000).bytesPerSecond, 0);
  EXPECT_FALSE(notStarted.lastFigures().secondsLeft);

  // Asked in the same millisecond as the start.
  TransferStats sameTick = MakeStats();
  sameTick.Begin();
  EXPECT_EQ(sameTick.Sample(5000, 10000).bytesPerSecond, 0);
  EXPECT_FALSE(sameTick.lastFigures().secondsLeft);
}

}  // namespace
