#include "base/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace base {
namespace {

using std::chrono::system_clock;

TEST(HttpDate, IsWrittenInTheFixedForm) {
  const struct {
    std::time_t time;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782399, "Mon, 28 Feb 2000 23:59:59 GMT"},  {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 has no 29 February
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHttpDate(system_clock::from_time_t(c.time)), c.text) << c.time;
    EXPECT_EQ(ParseHttpDate(c.text, system_clock::now()), c.time) << c.text;
  }
}

// A recipient reads all three forms; a two-digit year that would be more than 50 years ahead is
// of the century before.
TEST(HttpDate, IsReadInEachFormARecipientMustAccept) {
  const auto in1994 = system_clock::from_time_t(784111777);
  const auto in2026 = system_clock::from_time_t(1798675200);
  const struct {
    std::string text;
    system_clock::time_point now;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", in1994, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", in1994, 784111777},
      {"Sun Nov  6 08:49:37 1994", in1994, 784111777},
      {"sun, 06 nov 1994 08:49:37 GMT", in1994, 784111777},
      {"Thursday, 01-Jan-70 00:00:00 GMT", in1994, 0},
      {"Wednesday, 01-Jan-70 00:00:00 GMT", in2026, 3155760000},  // 44 years ahead: 2070
      {"Tuesday, 01-Jan-80 00:00:00 GMT", in2026, 315532800},     // 2080 would be 54: 1980
      {"", in1994, std::nullopt},
      {"2", in1994, std::nullopt},
      {"soon", in1994, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", in1994, std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", in1994, std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", in1994, std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", in1994, std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", in1994, std::nullopt},
      {"Sun, 06 Nov 19945 08:49:37 GMT", in1994, std::nullopt},
      {"Sun Nov  6 08:49:37", in1994, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text, c.now), c.time) << c.text;
}

}  // namespace
}  // namespace base
