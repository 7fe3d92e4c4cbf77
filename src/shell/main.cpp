#include <cstdio>
#include <cstdlib>

#include "shell/launcher_main.h"

int main(int argc, char** argv) {
  const int code = shell::LauncherMain(argc, argv);
  // Like the window's exit: workers still running (route tests, an update the player chose to
  // leave) are ended with the process instead of being waited for.
  std::fflush(nullptr);
  std::_Exit(code);
}
