// Fatal-signal handler: only async-signal-safe calls once a signal arrived. Everything that
// needs the C library's heap or locale (paths, the time zone offset, the unwinder) is prepared
// when the handler is installed.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/system.h"

namespace platform {
namespace {

char g_dumpDirectory[4096];
char g_updateIni[4096];
long g_utcOffsetSeconds = 0;

// Appends a decimal number without leading zeros.
char* AppendNumber(char* out, long value) {
  char digits[24];
  int n = 0;
  if (value < 0) {
    *out++ = '-';
    value = -value;
  }
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* AppendText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm): no library call needed.
void CivilFromDays(long days, long& year, long& month, long& day) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

void OnFatalSignal(int signal) {
  ::unlink(g_updateIni);

  const long now = static_cast<long>(::time(nullptr)) + g_utcOffsetSeconds;
  long year = 0, month = 0, day = 0;
  CivilFromDays(now / 86400, year, month, day);
  const long seconds = now % 86400;

  char path[4200];
  char* p = AppendText(path, g_dumpDirectory);
  p = AppendText(p, "/launcher-dump-");
  p = AppendNumber(p, year);
  *p++ = '-';
  p = AppendNumber(p, month);
  *p++ = '-';
  p = AppendNumber(p, day);
  *p++ = '_';
  p = AppendNumber(p, seconds / 3600);
  *p++ = 'h';
  p = AppendNumber(p, seconds / 60 % 60);
  *p++ = 'm';
  p = AppendNumber(p, seconds % 60);
  p = AppendText(p, "s.dmp");
  *p = '\0';

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[64];
    char* l = AppendText(line, "signal ");
    l = AppendNumber(l, signal);
    *l++ = '\n';
    (void)!::write(fd, line, static_cast<std::size_t>(l - line));
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
  }
  // The default action: the process ends as the signal would have ended it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void InstallCrashHandler(const std::filesystem::path& dumpDirectory,
                         const std::filesystem::path& updateIni) {
  const std::string directory = dumpDirectory.string();
  const std::string ini = updateIni.string();
  if (directory.size() >= sizeof g_dumpDirectory || ini.size() >= sizeof g_updateIni) return;
  std::memcpy(g_dumpDirectory, directory.c_str(), directory.size() + 1);
  std::memcpy(g_updateIni, ini.c_str(), ini.size() + 1);

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  g_utcOffsetSeconds = local.tm_gmtoff;

  // The unwinder loads itself on first use, which is not safe inside a handler.
  void* warmUp[1];
  ::backtrace(warmUp, 1);

  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
    ::sigaction(signal, &action, nullptr);
}

}  // namespace platform
