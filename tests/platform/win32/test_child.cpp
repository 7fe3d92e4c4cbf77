// The child of the process tests:
//   sleep [FILE]              says it runs by creating FILE, then waits up to a minute, to be
//                             found and ended
//   crash DIR                 installs the crash handler for DIR, then makes an access violation
//   throw DIR                 installs the crash handler for DIR, then throws what nobody catches
//   throw-in-thread DIR       the same on a second thread
//   lock FILE                 takes the instance lock on FILE, says so by creating FILE.held,
//                             then waits up to a minute
//   error-mode                installs the crash handler; exits with 10 when critical-error
//                             message boxes are off, 11 when they are on
//   replace PROGRAM ARGS...   becomes PROGRAM with ARGS through ReplaceProcess
//   record FILE ARGS...       writes ARGS to FILE, one a line, and exits with 7
//   crash-process NAME        makes every other process of executable NAME crash with an access
//                             violation (a thread of its own started where no code is); exits
//                             with 0 when one was found

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_system.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "sleep") {
    if (args.size() == 2) std::ofstream(std::filesystem::path(args[1])).put('1');
    ::Sleep(60000);
    return 0;
  }
  if (mode == "crash" && args.size() == 2) {
    const std::filesystem::path dir = args[1];
    platform::InstallCrashHandler(dir, dir / "update.ini");
    // A page that may not be touched: a real access violation the compiler cannot foresee.
    auto* page =
        static_cast<volatile int*>(::VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_NOACCESS));
    *page = 1;
    return 3;
  }
  if ((mode == "throw" || mode == "throw-in-thread") && args.size() == 2) {
    const std::filesystem::path dir = args[1];
    platform::InstallCrashHandler(dir, dir / "update.ini");
    const auto fail = [] { throw std::runtime_error("nobody catches this"); };
    if (mode == "throw") fail();
    std::thread(fail).join();
    return 3;
  }
  if (mode == "lock" && args.size() == 2) {
    std::unique_ptr<platform::InstanceLock> lock;
    if (platform::InstanceLock::Acquire(args[1], std::chrono::milliseconds(0), lock) !=
        platform::InstanceLock::Outcome::kAcquired) {
      return 5;
    }
    std::ofstream(std::filesystem::path(args[1] + ".held")).put('1');
    ::Sleep(60000);
    return 0;
  }
  if (mode == "error-mode") {
    ::SetErrorMode(0);  // not inherited from the test
    platform::InstallCrashHandler(".", "update.ini");
    return (::GetErrorMode() & SEM_FAILCRITICALERRORS) != 0 ? 10 : 11;
  }
  if (mode == "replace" && args.size() >= 2) {
    platform::Win32System system;
    system.ReplaceProcess(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    return 4;
  }
  if (mode == "record" && args.size() >= 2) {
    std::ofstream out(std::filesystem::path(args[1]), std::ios::binary);
    for (std::size_t i = 2; i < args.size(); ++i) out << args[i] << '\n';
    return 7;
  }
  if (mode == "crash-process" && args.size() == 2) {
    const std::wstring name(args[1].begin(), args[1].end());
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 2;
    int crashed = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == ::GetCurrentProcessId() ||
          ::lstrcmpiW(entry.szExeFile, name.c_str()) != 0) {
        continue;
      }
      const HANDLE process = ::OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
      if (process == nullptr) continue;
      // Address 16 is never mapped: the new thread faults on its first instruction, an
      // unhandled access violation of that process like any other.
      const auto nowhere = reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t{16});
      const HANDLE thread = ::CreateRemoteThread(process, nullptr, 0, nowhere, nullptr, 0, nullptr);
      if (thread != nullptr) {
        ++crashed;
        ::CloseHandle(thread);
      }
      ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return crashed > 0 ? 0 : 1;
  }
  return 2;
}
