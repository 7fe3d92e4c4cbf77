// Ctrl-C and Ctrl-Break in the console the launcher runs in. The system calls the handler on a
// thread of its own; the first event is recorded for the program to poll, the second ends the
// process. A console that closes is left to the system's default handling.

#include <windows.h>

#include <atomic>

#include "platform/system.h"

namespace platform {
namespace {

constexpr int kInterruptExitCode = 128 + 2;  // as for SIGINT elsewhere

std::atomic<int> firstInterrupt{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int first = 0;
  if (!firstInterrupt.compare_exchange_strong(first, kInterruptExitCode)) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(first));
  }
  return TRUE;
}

}  // namespace

void CatchInterrupts() { ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE); }

int InterruptExitCode() { return firstInterrupt.load(); }

// A write to a closed pipe fails with an error here; no signal ends the process.
void IgnoreBrokenPipes() {}

}  // namespace platform
