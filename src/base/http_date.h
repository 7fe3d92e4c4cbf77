/*
 * Converts between seconds since 1970 and HTTP date text, with day-number arithmetic instead of
 * the platform's calendar or locale functions. Parsing cuts the text into words, picks the layout
 * by how many there are, reads each field through helpers that return nothing on bad input, and
 * joins them into seconds. Formatting goes the other way, splitting seconds into a day number and
 * a time of day. The functions share only constant tables, and the current time is passed in by
 * the caller.
 */
#pragma once

// HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT" as servers send them (Retry-After, Date), read in
// each of the three forms a recipient must accept. Written here rather than left to a library:
// transfer libraries built small leave their date parser out.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace base {
namespace http_date_detail {

// Position gives the month number, so the order matters.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too, so that yearOfEra stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // The fraction gives the days before a month counted from March: 31 for April, 61 for May. 6
  // November gives 245 + 6 - 1 = 250.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and
  // 1970-01-01. 6 November 1994 comes out as 9075.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Leap days are taken out before dividing by 365. Day 1460 is a 29 February: 1459 / 365 keeps it
  // in year 3, where 1460 / 365 would give year 4.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month,
          dayOfYear - (153 * monthIndex + 2) / 5 + 1};
}

inline std::optional<unsigned> Number(std::string_view text, std::size_t minDigits,
                                      std::size_t maxDigits) {
  // The length limit also keeps the sum from overflowing, as callers ask for at most four digits.
  if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

inline std::optional<unsigned> Month(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsIgnoringCase(name, kMonths[i])) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// "08:49:37" as seconds of the day.
inline std::optional<std::int64_t> TimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto hour = Number(text.substr(0, 2), 2, 2);
  const auto minute = Number(text.substr(3, 2), 2, 2);
  const auto second = Number(text.substr(6, 2), 2, 2);
  // Second 60 is let through for leap seconds; 23:59:60 counts as 86400, the next midnight.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  return *hour * 3600 + *minute * 60 + *second;
}

// Checks the shape only: three or more ASCII letters, not compared with the date.
inline bool DayName(std::string_view text) {
  if (text.size() < 3) return false;
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace http_date_detail

inline std::string FormatHttpDate(std::chrono::system_clock::time_point time) {
  using namespace http_date_detail;
  const std::int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
  // Rounds down before 1970: second -1 is day -1 at 23:59:59, not day 0 with a negative time.
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t second = seconds - days * 86400;
  const Civil date = CivilFromDays(days);
  // Starts at Thursday because day 0, 1970-01-01, was one; day 9075 leaves 3, "Sun".
  static constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun",
                                                                "Mon", "Tue", "Wed"};
  static constexpr std::array<std::string_view, 12> kMonthNames = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto two = [](std::int64_t value) {
    return std::string(value < 10 ? "0" : "") + std::to_string(value);
  };
  return std::string(kWeekdays[static_cast<std::size_t>(((days % 7) + 7) % 7)]) + ", " +
         two(date.day) + " " + std::string(kMonthNames[date.month - 1]) + " " +
         std::to_string(date.year) + " " + two(second / 3600) + ":" + two(second / 60 % 60) + ":" +
         two(second % 60) + " GMT";
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year
// more than 50 years after `now` is the century before) and asctime's "Sun Nov  6 08:49:37 1994".
// The seconds since 1970 it names; nothing for anything else.
inline std::optional<std::int64_t> ParseHttpDate(std::string_view text,
                                                 std::chrono::system_clock::time_point now) {
  using namespace http_date_detail;
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  // Runs one step past the end so that the last word is closed too. Runs of separators make no
  // empty words, which absorbs asctime's padded day.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool separator = i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-';
    if (separator && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!separator && start == std::string_view::npos) {
      start = i;
    }
  }
  std::optional<unsigned> day, month, year;
  std::optional<std::int64_t> second;
  // Splitting at hyphens gives both GMT forms the same six words; only the length of the year
  // tells them apart.
  if (words.size() == 6 && words[5] == "GMT" && DayName(words[0])) {
    day = Number(words[1], 1, 2);
    month = Month(words[2]);
    second = TimeOfDay(words[4]);
    if (words[3].size() == 4) {
      year = Number(words[3], 4, 4);
    } else if (const auto shortYear = Number(words[3], 2, 2)) {
      const std::int64_t nowYear =
          CivilFromDays(std::chrono::floor<std::chrono::days>(now).time_since_epoch().count()).year;
      // With `now` in 2024, "94" first becomes 2094, which is past 2074, and so ends as 1994.
      std::int64_t full = nowYear / 100 * 100 + *shortYear;
      if (full > nowYear + 50) full -= 100;
      year = static_cast<unsigned>(full);
    }
  } else if (words.size() == 5 && DayName(words[0])) {
    month = Month(words[1]);
    day = Number(words[2], 1, 2);
    second = TimeOfDay(words[3]);
    year = Number(words[4], 4, 4);
  }
  // A layout that matched nothing leaves these empty, so this one test covers unknown forms and
  // bad fields alike.
  if (!day || !month || !year || !second || *day < 1 || *day > 31) return std::nullopt;
  return DaysFromCivil(*year, *month, *day) * 86400 + *second;
}

}  // namespace base
