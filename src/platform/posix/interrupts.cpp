// The first SIGINT or SIGTERM is recorded for the program to poll; the second ends the process
// from the handler, which may call nothing but async-signal-safe functions.

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/system.h"

namespace platform {
namespace {

std::atomic<int> firstInterrupt{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  int first = 0;
  if (!firstInterrupt.compare_exchange_strong(first, 128 + signal)) ::_exit(first);
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int InterruptExitCode() { return firstInterrupt.load(); }

void IgnoreBrokenPipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace platform
