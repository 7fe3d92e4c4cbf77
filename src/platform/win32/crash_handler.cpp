// Unhandled-exception filter that writes a mini dump, and the same for a C++ exception that
// nothing caught: the C++ runtime ends those through std::terminate, which never reaches the
// filter. Everything that needs the heap (paths, the DbgHelp library and its export) is
// prepared when the handlers are installed: at the time of the crash the heap may be what failed.

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <dbghelp.h>

#include <cstdlib>
#include <cwchar>
#include <exception>
#include <string>

#include "platform/system.h"
#include "platform/win32/procedure.h"

namespace platform {
namespace {

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// MiniDumpWithHandleData | MiniDumpWithUnloadedModules: small, yet it shows which handles and
// modules were involved.
constexpr auto kDumpType = static_cast<MINIDUMP_TYPE>(0x24);

wchar_t g_dumpDirectory[MAX_PATH];
wchar_t g_updateIni[MAX_PATH];
MiniDumpWriteDumpFunction g_writeDump = nullptr;

// Appends a decimal number without leading zeros.
wchar_t* AppendNumber(wchar_t* out, unsigned value) {
  wchar_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

wchar_t* AppendText(wchar_t* out, const wchar_t* text) {
  while (*text != L'\0') *out++ = *text++;
  return out;
}

// Deletes update.ini and writes the dump; `exception` is null when no structured exception
// was raised (std::terminate). True when a dump was written.
bool WriteDumpFile(EXCEPTION_POINTERS* exception) {
  // The next start verifies every game file, whether or not a dump can be written.
  ::DeleteFileW(g_updateIni);
  if (g_writeDump == nullptr) return false;

  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // "launcher-dump-Y-M-D_HhMmSs.dmp" needs at most 40 characters beside the directory.
  wchar_t path[MAX_PATH + 48];
  wchar_t* p = AppendText(path, g_dumpDirectory);
  p = AppendText(p, L"\\launcher-dump-");
  p = AppendNumber(p, now.wYear);
  *p++ = L'-';
  p = AppendNumber(p, now.wMonth);
  *p++ = L'-';
  p = AppendNumber(p, now.wDay);
  *p++ = L'_';
  p = AppendNumber(p, now.wHour);
  *p++ = L'h';
  p = AppendNumber(p, now.wMinute);
  *p++ = L'm';
  p = AppendNumber(p, now.wSecond);
  p = AppendText(p, L"s.dmp");
  *p = L'\0';

  const HANDLE file = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION information{};
  information.ThreadId = ::GetCurrentThreadId();
  information.ExceptionPointers = exception;
  information.ClientPointers = FALSE;
  const BOOL written = g_writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file, kDumpType,
                                   exception != nullptr ? &information : nullptr, nullptr, nullptr);
  ::CloseHandle(file);
  return written != FALSE;
}

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception) {
  return WriteDumpFile(exception) ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// An exception no thread caught, or any other path into std::terminate: the same trace as a
// crash, then the process ends as terminate would have ended it. The C++ runtime keeps one
// handler for all threads.
[[noreturn]] void OnTerminate() {
  WriteDumpFile(nullptr);
  // abort's exit code, without the run time's abort path, which would go on to a debugger.
  ::TerminateProcess(::GetCurrentProcess(), 3);
  std::abort();
}

bool CopyPath(const std::filesystem::path& path, wchar_t (&buffer)[MAX_PATH]) {
  const std::wstring& text = path.native();
  if (text.size() >= MAX_PATH) return false;
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

void InstallCrashHandler(const std::filesystem::path& dumpDirectory,
                         const std::filesystem::path& updateIni) {
  // No system message box for a missing disk and the like: the launcher reports failures itself.
  ::SetErrorMode(SEM_FAILCRITICALERRORS);
  if (!CopyPath(dumpDirectory, g_dumpDirectory) || !CopyPath(updateIni, g_updateIni)) return;
  // By its full path in the system directory: the game directory is written by every update,
  // and a DBGHELP.DLL placed there must not be loaded.
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const std::wstring library = std::wstring(system, length) + L"\\DBGHELP.DLL";
    const HMODULE dbghelp = ::LoadLibraryW(library.c_str());
    g_writeDump = win32::LookUpProcedure<MiniDumpWriteDumpFunction>(dbghelp, "MiniDumpWriteDump");
  }
  ::SetUnhandledExceptionFilter(WriteCrashDump);
  std::set_terminate(OnTerminate);
}

}  // namespace platform
