#include "net/rate_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace net {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * 1024;

// A limit on a clock that moves only when the limit sleeps; `onSleep` runs after each sleep with
// the time reached, as another thread acting meanwhile would.
class FakeTime {
 public:
  FakeTime()
      : limit([this] { return now; },
              [this](std::chrono::nanoseconds duration, const std::stop_token& stop) {
                if (stop.stop_requested()) return false;
                ++sleeps;
                now += duration;
                if (onSleep) onSleep(Seconds());
                return !stop.stop_requested();
              }) {}

  double Seconds() const { return std::chrono::duration<double>(now - start).count(); }

  const DownloadRateLimit::Clock::time_point start{std::chrono::hours(1)};
  DownloadRateLimit::Clock::time_point now = start;
  int sleeps = 0;
  std::function<void(double)> onSleep;
  DownloadRateLimit limit;
};

// Takes `total` bytes in pieces of 16 KiB, as libcurl hands a body over.
void Take(DownloadRateLimit& limit, std::uint64_t total, const std::stop_token& stop = {}) {
  for (std::uint64_t taken = 0; taken < total; taken += 16 * kKiB) limit.Acquire(16 * kKiB, stop);
}

TEST(DownloadRateLimitTest, PacesBytesAtTheRate) {
  FakeTime time;
  time.limit.SetBytesPerSecond(kMiB);
  Take(time.limit, 4 * kMiB);
  EXPECT_NEAR(time.Seconds(), 4.0, 0.02);
}

TEST(DownloadRateLimitTest, NoLimitNeverWaits) {
  FakeTime time;
  Take(time.limit, 64 * kMiB);
  time.limit.SetBytesPerSecond(kMiB);
  time.limit.SetBytesPerSecond(0);
  Take(time.limit, 64 * kMiB);
  EXPECT_EQ(time.sleeps, 0);
}

TEST(DownloadRateLimitTest, AnIdleLimitSavesUpOnlyAShortBurst) {
  FakeTime time;
  time.limit.SetBytesPerSecond(kMiB);
  time.now += 100s;
  Take(time.limit, 64 * kKiB);
  EXPECT_EQ(time.sleeps, 0);
  const double before = time.Seconds();
  Take(time.limit, kMiB);
  EXPECT_NEAR(time.Seconds() - before, 1.0, 0.02);
}

// The settings panel changes the limit while transfers wait under the old one.
TEST(DownloadRateLimitTest, AWaitingTransferFollowsAChangeWithinARecheck) {
  const double recheck = std::chrono::duration<double>(DownloadRateLimit::kRecheck).count();
  {
    SCOPED_TRACE("lifted");
    FakeTime time;
    time.limit.SetBytesPerSecond(64 * kKiB);
    time.onSleep = [&](double seconds) {
      if (seconds >= 1.0) time.limit.SetBytesPerSecond(0);
    };
    time.limit.Acquire(640 * kKiB, {});  // 10 s under the old limit
    EXPECT_LE(time.Seconds(), 1.0 + recheck + 0.001);
  }
  {
    SCOPED_TRACE("raised");
    FakeTime time;
    time.limit.SetBytesPerSecond(64 * kKiB);
    time.onSleep = [&](double seconds) {
      if (seconds >= 1.0 && time.limit.bytesPerSecond() != 64 * kMiB) {
        time.limit.SetBytesPerSecond(64 * kMiB);
      }
    };
    time.limit.Acquire(640 * kKiB, {});
    EXPECT_LE(time.Seconds(), 1.0 + recheck + 0.01);
  }
  {
    SCOPED_TRACE("lowered");
    FakeTime time;
    time.limit.SetBytesPerSecond(kMiB);
    time.onSleep = [&](double seconds) {
      if (seconds >= 0.5 && time.limit.bytesPerSecond() != 128 * kKiB) {
        time.limit.SetBytesPerSecond(128 * kKiB);
      }
    };
    Take(time.limit, 2 * kMiB);
    // Half a MiB at the old rate, the rest at an eighth of it.
    EXPECT_NEAR(time.Seconds(), 0.5 + 1.5 * 8, 0.05);
  }
}

TEST(DownloadRateLimitTest, AStopEndsTheWait) {
  FakeTime time;
  std::stop_source stop;
  time.limit.SetBytesPerSecond(kKiB);
  time.onSleep = [&](double seconds) {
    if (seconds >= 2.0) stop.request_stop();
  };
  time.limit.Acquire(kMiB, stop.get_token());  // 1024 s at the limit
  EXPECT_LT(time.Seconds(), 2.0 + 0.2);
}

TEST(ParseRateTest, BytesOrKAndMMultiplesOf1024) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> rate;
  } cases[] = {
      {"0", 0},
      {"262144", 262144},
      {"500K", 500 * kKiB},
      {"500k", 500 * kKiB},
      {"2M", 2 * kMiB},
      {"2m", 2 * kMiB},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.5M", std::nullopt},
      {"2MB", std::nullopt},
      {"2 M", std::nullopt},
      {"fast", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"17592186044416M", std::nullopt},  // 2^44 MiB does not fit
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRate(c.text), c.rate) << c.text;
}

}  // namespace
}  // namespace net
