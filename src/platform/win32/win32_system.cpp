#include "platform/win32/win32_system.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/input_line.h"
#include "platform/win32/desktop.h"
#include "platform/win32/procedure.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using win32::WideFromUtf8;

// Where the environment block keeps the version the system reports to this process.
constexpr std::size_t kPebMajorVersionOffset = sizeof(void*) == 8 ? 0x118 : 0xA4;
constexpr ULONG kProcessWow64Information = 26;
// The exit code of a game client the launcher ended, as its peers know it.
constexpr UINT kTerminatedExitCode = 9;
// How long an ended process may take to let go of its executable file.
constexpr DWORD kTerminationWaitMs = 5000;

bool IsRegularFile(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Starts `file` as a program whatever the file associations say (class "exefile"). The shell's
// own error dialog is suppressed: the launcher reports a failure in its own words.
bool ShellStartProgram(const std::wstring& file, const std::wstring& parameters,
                       const std::wstring& directory, ULONG extraMask, HANDLE* process) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_CLASSNAME | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | extraMask;
  info.hwnd = nullptr;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
  info.nShow = SW_SHOWNORMAL;
  info.lpClass = L"exefile";
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  if (process != nullptr) *process = started ? info.hProcess : nullptr;
  return started;
}

using QueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// The native process query, looked up at run time: Windows makes no promise to keep it.
QueryInformationProcess NativeProcessQuery() {
  return win32::LookUpProcedure<QueryInformationProcess>(::GetModuleHandleW(L"ntdll.dll"),
                                                         "NtQueryInformationProcess");
}

bool RunsUnderWow64(QueryInformationProcess query) {
  ULONG_PTR wow64 = 0;
  const LONG status =
      query(::GetCurrentProcess(), kProcessWow64Information, &wow64, sizeof wow64, nullptr);
  return status >= 0 && wow64 != 0;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path Win32System::CurrentDirectory() const {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return ".";
  std::wstring directory(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, directory.data());
  if (length == 0 || length >= size) return ".";
  directory.resize(length);
  return directory;
}

LanguageId Win32System::UserInterfaceLanguage() const { return ::GetUserDefaultUILanguage(); }

WindowsIdentity Win32System::Windows() const {
  WindowsIdentity identity;
  const QueryInformationProcess query = NativeProcessQuery();
  if (query == nullptr) {
    identity.is64Bit = sizeof(void*) == 8;
    return identity;
  }
  // The environment block holds the version as the system reports it to this process, the one
  // repository records are written against; the version calls may adjust it to a manifest.
  PROCESS_BASIC_INFORMATION basic{};
  if (query(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 &&
      basic.PebBaseAddress != nullptr) {
    const auto* peb = reinterpret_cast<const unsigned char*>(basic.PebBaseAddress);
    ULONG major = 0;
    ULONG minor = 0;
    std::memcpy(&major, peb + kPebMajorVersionOffset, sizeof major);
    std::memcpy(&minor, peb + kPebMajorVersionOffset + sizeof major, sizeof minor);
    identity.major = static_cast<std::uint16_t>(major);
    identity.minor = static_cast<std::uint16_t>(minor);
  }
  // A 64-bit process is on 64-bit Windows by definition; a 32-bit one asks about WOW64.
  identity.is64Bit = sizeof(void*) == 8 || RunsUnderWow64(query);
  return identity;
}

bool Win32System::IsWindows7() const {
  const WindowsIdentity identity = Windows();
  return identity.major == 6 && identity.minor == 1;
}

std::filesystem::path Win32System::TempDirectory() const {
  // The game client finds the launch record through the same ANSI query. A '?' cannot be part of
  // a file name: it stands for a character of the user's directory that the ANSI code page has
  // no form for, and only the wide query names that directory.
  char ansi[MAX_PATH + 1];
  const DWORD ansiLength = ::GetTempPathA(sizeof ansi, ansi);
  if (ansiLength > 0 && ansiLength < sizeof ansi) {
    const std::string_view directory(ansi, ansiLength);
    if (directory.find('?') == std::string_view::npos) return win32::WideFromAnsi(directory);
  }
  wchar_t wide[MAX_PATH + 1];
  const DWORD wideLength = ::GetTempPathW(MAX_PATH + 1, wide);
  if (wideLength == 0 || wideLength > MAX_PATH) return {};
  return std::wstring(wide, wideLength);
}

bool Win32System::StartProgram(const std::filesystem::path& program, std::string_view parameters,
                               const std::filesystem::path& workDir) {
  if (!IsRegularFile(program)) return false;
  return ShellStartProgram(program.native(), WideFromUtf8(parameters), workDir.native(), 0,
                           nullptr);
}

void Win32System::OpenWebAddress(std::string_view address) {
  if (!IsWebAddress(address)) return;
  const std::string text(address);
  if (IsAscii(text)) {
    ::ShellExecuteA(nullptr, "open", text.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else {
    ::ShellExecuteW(nullptr, L"open", WideFromUtf8(text).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
}

int Win32System::TerminateProcessesByName(std::string_view executableName) {
  const std::wstring name = WideFromUtf8(executableName);
  if (name.empty()) return 0;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;

  const DWORD self = ::GetCurrentProcessId();
  int terminated = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self ||
        ::CompareStringOrdinal(entry.szExeFile, -1, name.c_str(), static_cast<int>(name.size()),
                               TRUE) != CSTR_EQUAL) {
      continue;
    }
    const HANDLE process =
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    if (::TerminateProcess(process, kTerminatedExitCode)) {
      ++terminated;
      // Termination completes asynchronously; the caller is about to replace the executable.
      ::WaitForSingleObject(process, kTerminationWaitMs);
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return terminated;
}

std::optional<std::uint64_t> Win32System::AvailableSpace(const std::filesystem::path& path) const {
  // Free to this caller: a disk quota lowers it below what the volume has free.
  ULARGE_INTEGER freeToCaller{};
  if (::GetDiskFreeSpaceExW(path.c_str(), &freeToCaller, nullptr, nullptr) == FALSE) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(freeToCaller.QuadPart);
}

std::error_code Win32System::RenameFile(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) return {};
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool Win32System::ShowTaskbarProgress(std::uintptr_t window, const TaskbarProgress& progress) {
  return platform::win32::ShowTaskbarProgress(window, progress);
}

void Win32System::HideFile(const std::filesystem::path& file) {
  // Best effort: a library that cannot be hidden still works.
  (void)platform::win32::AddHiddenAttribute(file);
}

bool Win32System::ReplaceProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  if (!IsRegularFile(program)) return false;
  std::fflush(nullptr);
  // Windows cannot exec: the new launcher runs in this console while this process waits for it
  // and then ends with its exit code, so the caller still sees the final outcome.
  HANDLE process = nullptr;
  if (!ShellStartProgram(program.native(), WideFromUtf8(JoinCommandLine(arguments)),
                         CurrentDirectory().native(), SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE,
                         &process)) {
    return false;
  }
  DWORD exitCode = 0;
  if (process != nullptr) {
    ::WaitForSingleObject(process, INFINITE);
    if (!::GetExitCodeProcess(process, &exitCode)) exitCode = 1;
    ::CloseHandle(process);
  }
  ::ExitProcess(exitCode);
}

std::filesystem::path Win32System::WindowsDirectory() const {
  wchar_t directory[MAX_PATH + 1];
  const UINT length = ::GetWindowsDirectoryW(directory, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::wstring(directory, length);
}

bool IsWebAddress(std::string_view address) {
  std::string_view rest;
  if (base::StartsWithIgnoringCase(address, "https://")) {
    rest = address.substr(8);
  } else if (base::StartsWithIgnoringCase(address, "http://")) {
    rest = address.substr(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void AttachParentConsole() {
  // Streams already leading somewhere (a file, a pipe, the parent's handles under Wine) stay.
  auto unconnected = [](DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
  };
  const bool output = unconnected(STD_OUTPUT_HANDLE);
  const bool error = unconnected(STD_ERROR_HANDLE);
  if (!output && !error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (output) std::freopen("CONOUT$", "w", stdout);
  if (error) std::freopen("CONOUT$", "w", stderr);
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

// A byte at a time: nothing is read ahead that a program started with the same input would miss,
// and the lines are few and short.
std::optional<std::string> ReadStandardInputLine(std::size_t limit) {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
  return ReadLineBytewise(
      [input](char& byte) {
        DWORD count = 0;
        return ::ReadFile(input, &byte, 1, &count, nullptr) != FALSE && count == 1;
      },
      limit);
}

std::unique_ptr<System> CreateHostSystem(const HostOptions&) {
  return std::make_unique<Win32System>();
}

// The window of the launcher carries this title (MainWindow.qml).
bool ShowRunningLauncherWindow() {
  const HWND window = ::FindWindowW(nullptr, L"Quillmere - Launcher");
  if (window == nullptr) return false;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
  return true;
}

}  // namespace platform
