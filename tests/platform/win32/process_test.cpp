// Processes through the real system: starting by the shell, ending by name, replacing the
// process and the crash dump, each with the child program next to the tests.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/win32_system.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr auto kPatience = std::chrono::seconds(30);

fs::path ChildProgram() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path() / L"win32_test_child.exe";
}

// Runs the child with `arguments` and returns its exit code; -1 when it had to be ended.
long RunChild(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{ChildProgram().string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = platform::win32::WideFromUtf8(platform::JoinCommandLine(all));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return -2;
  }
  ::CloseHandle(process.hThread);
  DWORD exitCode = 0;
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hProcess);
    return -1;
  }
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  ::CloseHandle(process.hProcess);
  return static_cast<long>(exitCode);
}

int CountProcesses(const std::wstring& executableName) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (::lstrcmpiW(entry.szExeFile, executableName.c_str()) == 0) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(Win32Process, ProgramStartedByTheShellIsFoundAndEndedByName) {
  TempDir dir;
  // A name of its own, so that nothing else on the system is ended.
  const std::wstring name =
      L"quillmere-sleeper-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  const fs::path program = dir.path() / name;
  fs::copy_file(ChildProgram(), program);

  platform::Win32System system;
  // Started in its directory, it names the file it creates there. Ended only once it runs: a
  // program ended while it starts may leave behind the console host it was starting, never run
  // and never ended (Wine), with our output in its hands.
  ASSERT_TRUE(system.StartProgram(program, "sleep running", dir.path()));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "running"); }));
  EXPECT_EQ(CountProcesses(name), 1);

  // Letter case does not matter, as with file names.
  std::string upper = fs::path(name).string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(system.TerminateProcessesByName(upper), 1);
  EXPECT_TRUE(WaitFor([&] { return CountProcesses(name) == 0; }));
  EXPECT_EQ(system.TerminateProcessesByName(upper), 0);
}

TEST(Win32Process, NothingButAnExistingFileIsStarted) {
  TempDir dir;
  platform::Win32System system;
  EXPECT_FALSE(system.StartProgram(dir / "main.exe", " dac ", dir.path()));
  EXPECT_FALSE(system.StartProgram(dir.path(), "", dir.path()));
}

TEST(Win32Process, ReplacedProcessPassesArgumentsAndExitCodeThrough) {
  TempDir dir;
  const fs::path record = dir / "arguments.txt";
  const std::vector<std::string> arguments{"with blank", "quote\"inside", "trailing\\", "", "-x"};
  std::vector<std::string> command{"replace", ChildProgram().string(), "record", record.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());

  EXPECT_EQ(RunChild(command), 7);
  std::string expected;
  for (const auto& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(ReadFileBytes(record), expected);

  EXPECT_EQ(RunChild({"replace", (dir / "absent.exe").string()}), 4);
}

// The directory holds exactly one dump, named and made as the crash handler writes them.
void ExpectOneDump(const fs::path& dir) {
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(dir)) dumps.push_back(entry.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename().string();
  // launcher-dump-Y-M-D_HhMmSs.dmp, numbers without leading zeros.
  EXPECT_TRUE(name.starts_with("launcher-dump-2")) << name;
  EXPECT_TRUE(name.ends_with("s.dmp")) << name;
  EXPECT_EQ(name.find("-0"), std::string::npos) << name;
  EXPECT_EQ(ReadFileBytes(dumps[0]).substr(0, 4), "MDMP");
}

// One launcher per installation: a second one finds the lock taken, and the system lets go of it
// when the holder ends, however it ends. A read-only lock file (this user may not write it) locks
// the same way.
TEST(Win32InstanceLock, HeldUntilTheHolderEnds) {
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only file" : "writable file");
    TempDir dir;
    const fs::path file = dir / "launcher.lock";
    if (readOnly) {
      WriteFileBytes(file, "");
      ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    std::wstring commandLine = platform::win32::WideFromUtf8(
        platform::JoinCommandLine({ChildProgram().string(), "lock", file.string()}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process));
    ::CloseHandle(process.hThread);

    EXPECT_TRUE(WaitFor([&] { return fs::exists(dir / "launcher.lock.held"); }));
    std::unique_ptr<platform::InstanceLock> lock;
    EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
              platform::InstanceLock::Outcome::kHeldElsewhere);
    ::TerminateProcess(process.hProcess, 9);
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(5000), lock),
              platform::InstanceLock::Outcome::kAcquired);
    // Held by this process now: another taker in it is refused too.
    std::unique_ptr<platform::InstanceLock> second;
    EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), second),
              platform::InstanceLock::Outcome::kHeldElsewhere);
    lock.reset();
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);  // for the directory's removal
  }
}

TEST(Win32CrashHandler, AccessViolationWritesDumpAndDeletesUpdateIni) {
  TempDir dir;
  WriteFileBytes(dir / "update.ini", "[Update]\r\nCurrentCommit=abc\r\n");

  EXPECT_EQ(static_cast<DWORD>(RunChild({"crash", dir.path().string()})),
            static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  EXPECT_FALSE(fs::exists(dir / "update.ini"));
  ExpectOneDump(dir.path());
}

// An exception nobody catches ends in std::terminate, not in the exception filter; on any thread
// it leaves the same trace as a crash.
TEST(Win32CrashHandler, UncaughtExceptionWritesDumpAndDeletesUpdateIni) {
  for (const char* mode : {"throw", "throw-in-thread"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    WriteFileBytes(dir / "update.ini", "[Update]\r\nCurrentCommit=abc\r\n");

    EXPECT_NE(RunChild({mode, dir.path().string()}), 0);

    EXPECT_FALSE(fs::exists(dir / "update.ini"));
    ExpectOneDump(dir.path());
  }
}

TEST(Win32CrashHandler, CriticalErrorBoxesAreTurnedOff) { EXPECT_EQ(RunChild({"error-mode"}), 10); }

}  // namespace
