/*
 * Builds the launcher's formatted texts: printf-style strings, disk amounts and the download's
 * speed line. Text scales the speed with ScaleBytes and, like DiskAmount, assembles its result
 * through Format.
 */
#include "ui/text_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "ui/text_table.h"

namespace GameLauncher {

// Arguments go through C varargs, so their types must match the format exactly, and a std::string
// has to be passed as c_str().
std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // Measuring uses up a va_list, so it works on a copy and args stays fresh for the real pass.
  std::va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // The extra character is room for the terminating null that vsnprintf writes; it is cut off
    // again below.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  return text;
}

ScaledAmount ScaleBytes(double bytes) {
  static constexpr std::array<const char*, 4> kUnits = {"b", "KB", "MB", "GB"};
  double value = bytes;
  std::size_t unit = 0;
  // The comparison is strict: 1024 stays 1024 b, while 1536 becomes 1.5 KB.
  while (value > 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return {value, kUnits[unit]};
}

std::string DiskAmount(std::uint64_t bytes, Rounding rounding) {
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  if (bytes < 1024) return Format("%u B", static_cast<unsigned>(bytes));
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  // One byte over 1 MB reads 1.1 MB rounded up and 1.0 MB rounded down.
  double tenths = rounding == Rounding::Up ? std::ceil(value * 10) : std::floor(value * 10);
  if (tenths >= 10240 && unit + 1 < kUnits.size()) {
    tenths = 10;  // 1023.95 KB rounded up reads 1.0 MB
    ++unit;
  }
  return Format("%.1f %s", tenths / 10, kUnits[unit]);
}

std::string TransferLine::Text(const update::TransferFigures& figures) {
  if (!unitWordsLoaded_) {
    secondWord_ = GetText(TextId::SecondWord);
    minuteWord_ = GetText(TextId::MinuteWord);
    unitWordsLoaded_ = true;
  }

  double count = 1.0;
  const std::string* unitWord = &secondWord_;
  if (figures.secondsLeft) {
    // 150.7 seconds left become 2 minutes, 59.9 become 59 seconds, and 0.4 is raised to 1 second.
    const double seconds = std::floor(*figures.secondsLeft);
    if (seconds >= 60.0) {
      count = std::floor(seconds / 60.0);
      unitWord = &minuteWord_;
    } else {
      count = std::max(1.0, seconds);
    }
  }

  const ScaledAmount speed = ScaleBytes(figures.bytesPerSecond);
  // Scaling leaves a value above 1 whenever it divides, so this catches speeds of at most one byte
  // per second. The negated test also catches NaN.
  if (!(speed.value > 1.0)) return Format("%.2f %s/s", speed.value, speed.unit);
  // Far beyond any real count, but a double that does not fit would be undefined to convert.
  const auto printedCount = static_cast<long long>(std::min(count, 1e18));
  if (count > 1.0) {
    return Format("%.2f %s/s (%lld %ss %s)", speed.value, speed.unit, printedCount,
                  unitWord->c_str(), GetText(TextId::LeftWord));
  }
  return Format("%.2f %s/s (%lld %s %s)", speed.value, speed.unit, printedCount, unitWord->c_str(),
                GetText(TextId::RemainingWord));
}

}  // namespace GameLauncher
