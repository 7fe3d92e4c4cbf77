// The child of the process tests:
//   sleep                     waits up to a minute, to be found and ended
//   crash DIR                 installs the crash handler for DIR, then makes an access violation
//   replace PROGRAM ARGS...   becomes PROGRAM with ARGS through ReplaceProcess
//   record FILE ARGS...       writes ARGS to FILE, one a line, and exits with 7

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/win32_system.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "sleep") {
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
  return 2;
}
