#pragma once

namespace shell {

// Exit codes of the launcher process.
enum ExitCode : int {
  kExitOk = 0,
  kExitUpdateFailed = 1,
  kExitUsage = 2,  // bad options or deployment settings
  kExitGameStartFailed = 3,
  kExitMaintenance = 4,
  kExitAlreadyRunning = 5,  // another launcher runs in this installation
  // The program reading --progress json closed its end: ended as an interrupt would, with the
  // code a shell gives a process that SIGPIPE ended.
  kExitOutputClosed = 128 + 13,
};

// The launcher's main routine: options, deployment settings, paths and display language, then
// the front end.
int LauncherMain(int argc, char** argv);

}  // namespace shell
