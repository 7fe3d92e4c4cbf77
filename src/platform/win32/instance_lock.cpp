// One launcher per installation: LockFileEx on a file of the installation. The system releases
// the lock when the handle closes, and closes every handle of a process that ends. The handle is
// not inheritable, so the launcher a self-update starts does not hold it. LockFileEx needs only
// read access: a lock file that this user may not write (left by a launcher run with more rights,
// or marked read-only) is locked through a handle for reading.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <thread>

#include "platform/system.h"

namespace platform {

InstanceLock::Outcome InstanceLock::Acquire(const std::filesystem::path& file,
                                            std::chrono::milliseconds wait,
                                            std::unique_ptr<InstanceLock>& lock) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = ::CreateFileW(file.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return Outcome::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &whole)) {
      lock.reset(new InstanceLock(reinterpret_cast<std::intptr_t>(handle)));
      return Outcome::kAcquired;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) {
      ::CloseHandle(handle);
      return Outcome::kFailed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::CloseHandle(handle);
      return Outcome::kHeldElsewhere;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

InstanceLock::~InstanceLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

// The window of the launcher carries this title (MainWindow.qml).
bool ShowRunningLauncherWindow() {
  const HWND window = ::FindWindowW(nullptr, L"Quillmere - Launcher");
  if (window == nullptr) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace platform
