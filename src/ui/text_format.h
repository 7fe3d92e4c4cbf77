#pragma once

// How the window words numbers: printf-style texts, byte amounts, the transfer line. Every
// formatted figure the launcher shows is made here.

#include <cstdint>
#include <string>

#include "update/transfer_stats.h"

namespace GameLauncher {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char* format, ...);

// The amount in the largest unit up to GB that leaves it at most 1024: "b", "KB", "MB", "GB".
// Byte counts are 64-bit, so the unit stops at GB rather than running past the table.
struct ScaledAmount {
  double value;
  const char* unit;
};
ScaledAmount ScaleBytes(double bytes);

enum class Rounding { Down, Up };

// "1.2 GB": an amount of disk space with one decimal in the largest unit that keeps it below
// 1024, whole bytes below 1 KB.
std::string DiskAmount(std::uint64_t bytes, Rounding rounding);

// The line under the progress bar while the update downloads: the speed and the time left,
// "1.50 MB/s (3 mins left)". The words for seconds and minutes are taken in the language of the
// first line and kept; "left" and "remaining" follow the current language.
class TransferLine {
 public:
  std::string Text(const update::TransferFigures& figures);

 private:
  bool unitWordsLoaded_ = false;
  std::string secondWord_;
  std::string minuteWord_;
};

}  // namespace GameLauncher
