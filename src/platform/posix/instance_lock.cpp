// One launcher per installation: flock on a file of the installation. The lock belongs to the
// open file description, which the system closes when the process dies, and the descriptor is
// closed on exec, so a launcher that replaces itself lets go before its successor asks. flock
// needs no write access: a lock file left by another user (a launcher run with more rights) is
// locked through a descriptor for reading.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/system.h"

namespace platform {

InstanceLock::Outcome InstanceLock::Acquire(const std::filesystem::path& file,
                                            std::chrono::milliseconds wait,
                                            std::unique_ptr<InstanceLock>& lock) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Outcome::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.reset(new InstanceLock(fd));
      return Outcome::kAcquired;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return Outcome::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Outcome::kHeldElsewhere;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

InstanceLock::~InstanceLock() { ::close(static_cast<int>(handle_)); }

// The window toolkit here offers no way to raise another process's window.
bool ShowRunningLauncherWindow() { return false; }

}  // namespace platform
