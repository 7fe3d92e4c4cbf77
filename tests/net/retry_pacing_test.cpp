/*
 * Checks how long a client waits before trying again. Fixed draws in place of random ones make the
 * expected waits exact, first for the two spreading functions alone, then for NextRetryWait, which
 * joins them with the time left. Real random sources are then checked by average and range, and
 * the last test turns Retry-After values into the wait a host asked for.
 */
#include "net/retry_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace net {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Answers the numbers it was given, in turn.
class FixedSource final : public RandomSource {
 public:
  // The list must not be empty, since Next takes its index modulo the size. A single value makes
  // each draw the same.
  explicit FixedSource(std::vector<double> values) : values_(std::move(values)) {}
  double Next() override { return values_[next_++ % values_.size()]; }

 private:
  std::vector<double> values_;
  std::size_t next_ = 0;
};

// SpreadWait multiplies by 0.5 plus the draw, WaitAfterAsked by 1 plus the draw, so the host's
// wait is not undercut. At 0.999, 500 ms comes to 749.5 and the fraction is dropped.
TEST(RetryPacing, WaitsSpreadAroundTheirLengthAndBeyondWhatAHostAsked) {
  FixedSource lowest({0.0});
  FixedSource middle({0.5});
  FixedSource highest({0.999});
  EXPECT_EQ(SpreadWait(500ms, &lowest), 250ms);
  EXPECT_EQ(SpreadWait(500ms, &middle), 500ms);
  EXPECT_EQ(SpreadWait(500ms, &highest), 749ms);
  EXPECT_EQ(WaitAfterAsked(2s, &lowest), 2s);
  EXPECT_EQ(WaitAfterAsked(2s, &middle), 3s);
  EXPECT_EQ(WaitAfterAsked(2s, &highest), 3998ms);
  // Without a source every wait is its nominal length: the schedule as it was.
  EXPECT_EQ(SpreadWait(500ms, nullptr), 500ms);
  EXPECT_EQ(WaitAfterAsked(2s, nullptr), 2s);
}

TEST(RetryPacing, NextWaitHonoursTheHostAndNeverPassesTheWindow) {
  struct Case {
    const char* name;
    milliseconds nominal;
    std::optional<milliseconds> asked;
    milliseconds left;
    double draw;
    milliseconds wait;
  };
  // The longer of the two spread waits wins and is then held between zero and the time left. At
  // draw 0.9 the nominal 500 ms gives 700 ms and beats an asked 100 ms, which gives 190; an asked
  // 2 s gives 3.8 s and is cut to 2.5 s.
  const Case cases[] = {
      {"no answer, spread", 500ms, std::nullopt, 60s, 0.0, 250ms},
      {"busy without Retry-After", 500ms, std::nullopt, 60s, 0.9, 700ms},
      {"asked more than the spread wait", 500ms, 2s, 60s, 0.0, 2s},
      {"asked, spread beyond it", 500ms, 2s, 60s, 0.5, 3s},
      {"asked less than the spread wait", 500ms, 100ms, 60s, 0.9, 700ms},
      {"asked past the window", 500ms, 3600s, 10s, 0.0, 10s},
      {"spread past the window", 500ms, 2s, 2500ms, 0.9, 2500ms},
      {"nothing left", 500ms, 2s, 0ms, 0.5, 0ms},
      {"window already over", 500ms, std::nullopt, -5ms, 0.5, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSource random({c.draw});
    EXPECT_EQ(NextRetryWait(c.nominal, c.asked, c.left, &random), c.wait);
  }
  EXPECT_EQ(NextRetryWait(500ms, 2s, 60s, nullptr), 2s);
  EXPECT_EQ(NextRetryWait(500ms, std::nullopt, 60s, nullptr), 500ms);
}

// The system's numbers keep the average: a thousand launchers waiting "500 ms" wait 500 ms on
// average, spread over the whole range, and two sources made at once draw apart.
TEST(RetryPacing, SystemSourceKeepsTheAverageAndDrawsApart) {
  const auto first = SystemRandomSource();
  const auto second = SystemRandomSource();
  double total = 0;
  milliseconds shortest = 1h;
  milliseconds longest = 0ms;
  int same = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const milliseconds wait = SpreadWait(1000ms, first.get());
    total += static_cast<double>(wait.count());
    shortest = std::min(shortest, wait);
    longest = std::max(longest, wait);
    if (first->Next() == second->Next()) ++same;
  }
  // Draws spread evenly over 1000 ms deviate by about 289 ms, so the mean of 20000 strays by
  // roughly 2 ms; 20 leaves ample room.
  EXPECT_NEAR(total / kDraws, 1000.0, 20.0);
  EXPECT_LT(shortest, 520ms);
  EXPECT_GE(shortest, 500ms);
  EXPECT_GT(longest, 1480ms);
  EXPECT_LT(longest, 1500ms);
  EXPECT_LT(same, 10);
}

TEST(RetryAfter, SecondsAndHttpDatesAreTheWaitTheyAskFor) {
  // Sun, 06 Nov 1994 08:49:37 GMT, the date of RFC 9110's examples.
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  struct Case {
    std::string value;
    std::optional<milliseconds> wait;
  };
  // Zero and no value differ: a date already past means no further wait, while text, negative or
  // fractional numbers give nothing. An overlong number is capped at 2^31 seconds.
  const Case cases[] = {
      {"2", 2s},
      {" 120\t", 120s},
      {"0", 0s},
      {"99999999999999999999999", std::chrono::seconds(std::int64_t{1} << 31)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},   // IMF-fixdate
      {"Sunday, 06-Nov-94 08:49:47 GMT", 10s},  // the obsolete RFC 850 form
      {"Sun Nov  6 08:49:42 1994", 5s},         // and asctime's
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0s},    // already past
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"-5", std::nullopt},
      {"2.5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"");
    EXPECT_EQ(ParseRetryAfter(c.value, now), c.wait);
  }
}

}  // namespace
}  // namespace net
