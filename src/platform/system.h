#pragma once

// The one door to the operating system. Everything the launcher would ask Windows for goes
// through this interface: a POSIX implementation is built here, a Win32 one for players, and
// tests substitute their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// A Windows language identifier (LANGID), e.g. 0x0409 for English (United States).
using LanguageId = std::uint16_t;

inline constexpr LanguageId kLanguageEnglishUs = 0x0409;
inline constexpr LanguageId kLanguagePortugueseBrazil = 0x0416;

// The Windows the process runs on, as repository records and prerequisites see it.
struct WindowsIdentity {
  std::uint16_t major = 10;
  std::uint16_t minor = 0;
  bool is64Bit = true;  // a 32-bit process under WOW64 counts as 64-bit Windows
};

// What the launcher's button on the taskbar shows of the download.
enum class TaskbarState : std::uint8_t {
  None,      // no progress: nothing downloads
  Progress,  // the download's progress
  Paused,    // its progress, held by the player
  Error,     // its progress where the update failed
};

struct TaskbarProgress {
  TaskbarState state = TaskbarState::None;
  std::uint32_t permille = 0;  // of the download, 0 to 1000; nothing with None
  friend bool operator==(const TaskbarProgress&, const TaskbarProgress&) = default;
};

class System {
 public:
  virtual ~System() = default;

  // The process's current directory; the launcher never changes it.
  virtual std::filesystem::path CurrentDirectory() const = 0;

  // The user's interface language.
  virtual LanguageId UserInterfaceLanguage() const = 0;

  virtual WindowsIdentity Windows() const = 0;

  // The user's temporary directory.
  virtual std::filesystem::path TempDirectory() const = 0;

  // Starts `program` as a program (never through file associations) with `parameters` in the
  // Windows command-line form, in `workDir`, without waiting for it. False when it could not
  // be started.
  virtual bool StartProgram(const std::filesystem::path& program, std::string_view parameters,
                            const std::filesystem::path& workDir) = 0;

  // Opens a web address in the user's browser; failures are not reported.
  virtual void OpenWebAddress(std::string_view address) = 0;

  // Ends every process whose executable file name equals `executableName` ignoring letter case.
  // Returns how many were ended.
  virtual int TerminateProcessesByName(std::string_view executableName) = 0;

  // Bytes this process may still write on the volume that holds the directory `path`, or
  // nothing when the system cannot say (no such directory, a file system without the figure).
  virtual std::optional<std::uint64_t> AvailableSpace(const std::filesystem::path& path) const = 0;

  // Moves the file `from` to `to`, replacing a file there. Fails where the system refuses, as
  // Windows does for a file that another program (a virus scanner) holds open.
  virtual std::error_code RenameFile(const std::filesystem::path& from,
                                     const std::filesystem::path& to) = 0;

  // Lets a file the launcher wrote be started as a program (nothing to do on Windows).
  virtual void MarkExecutable(const std::filesystem::path& file) = 0;

  // Gives an existing file the hidden attribute so that players leave it alone (nothing to do
  // where files have no such attribute); a missing file stays missing.
  virtual void HideFile(const std::filesystem::path& file) = 0;

  // Replaces the running process with `program` and `arguments` (a console launcher that
  // updated itself goes on as the new one, so its caller sees the final outcome). Returns only
  // on failure.
  virtual bool ReplaceProcess(const std::filesystem::path& program,
                              const std::vector<std::string>& arguments) = 0;

  // The system prerequisites of the game client. Only Windows 7 needs a hotfix, and only Windows
  // runs the game's runtime installers; POSIX answers no to both.

  // Windows 7 (version 6.1).
  virtual bool IsWindows7() const = 0;

  // The ids ("KB3080149") of the hotfixes Windows lists as installed (WMI), or nothing when the
  // list cannot be had this time. Called from a worker thread, which the implementation sets up
  // for the query itself (COM on Windows); may block for a while.
  virtual std::optional<std::vector<std::string>> InstalledHotfixes() = 0;

  // The Windows directory ("C:\\Windows"); empty where there is none.
  virtual std::filesystem::path WindowsDirectory() const = 0;

  // Whether the Windows runtime installers that ship with the game (the Visual C++
  // redistributable) are to be run here.
  virtual bool RunsRuntimeInstallers() const = 0;

  // Shows `progress` on the taskbar button of `window` (the toolkit's native window handle), on
  // the thread that made the window. True when it is shown, or when the system has no such
  // button; false when the system refused it.
  virtual bool ShowTaskbarProgress(std::uintptr_t window, const TaskbarProgress& progress) = 0;
};

// Choices of a POSIX host that Windows makes by itself.
struct HostOptions {
  std::string gameRunner = "wine";  // starts Windows executables
  WindowsIdentity reportedWindows;  // identity used for record applicability
};

// The implementation this build was made for.
std::unique_ptr<System> CreateHostSystem(const HostOptions& options);

// On a fatal error: deletes `updateIni` (the next start verifies every game file) and writes
// "launcher-dump-Y-M-D_HhMmSs.dmp" into `dumpDirectory`, then lets the system's default handling
// go on. A C++ exception that no thread catches counts as a fatal error too. On Windows this
// first turns off the system's critical-error message boxes. Installed once, first thing at
// start-up.
void InstallCrashHandler(const std::filesystem::path& dumpDirectory,
                         const std::filesystem::path& updateIni);

// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break in a Windows console), for a program that stops at a
// safe point: the first one is only recorded, for the program to poll; a second one ends the
// process at once with the first one's exit code. Installed once.
void CatchInterrupts();
// The exit code the first interrupt asks for, 128 plus the signal (130 for Ctrl-C, 143 for
// SIGTERM), or 0 while none came.
int InterruptExitCode();

// An exclusive lock on a file, held until the object goes or the process ends: the system
// releases it when the process dies, however it dies, so a crash never leaves it taken. Not
// passed on to programs this process starts or replaces itself with.
class InstanceLock {
 public:
  enum class Outcome { kAcquired, kHeldElsewhere, kFailed };

  // Takes the lock on `file` (created when missing), trying again for up to `wait` while
  // another process holds it. Write access is not needed: a lock file of another user that this
  // one may only read still locks. kFailed when the file cannot be opened or locked at all.
  static Outcome Acquire(const std::filesystem::path& file, std::chrono::milliseconds wait,
                         std::unique_ptr<InstanceLock>& lock);

  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// Brings the window of another running launcher to the front, if the system has one to show.
// True when a window was found.
bool ShowRunningLauncherWindow();

// A Windows GUI program has no console: when started from one, the standard streams that lead
// nowhere are connected to it, so console output reaches the terminal. Elsewhere nothing to do.
void AttachParentConsole();

// True when standard output goes to a terminal (progress may then rewrite one line).
bool StandardOutputIsTerminal();

// Waits for the next line on standard input and returns it without its line ending; nothing once
// the input has ended or cannot be read. A line longer than `limit` bytes is cut there (the rest
// is read and dropped). For one reading thread at a time.
std::optional<std::string> ReadStandardInputLine(std::size_t limit);

// A write to a pipe whose reader has gone fails instead of ending the process (SIGPIPE), so that
// a program can notice it and end in its own way. Nothing to do where there is no such signal.
void IgnoreBrokenPipes();

// Splits a Windows command line into arguments: blanks separate, double quotes group, and
// backslashes escape quotes as CommandLineToArgvW does.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The inverse: a Windows command line that SplitCommandLine (and CommandLineToArgvW) reads back
// as exactly `arguments`, quoting only those with blanks, quotes or nothing in them.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace platform
