#include "platform/win32/win32_system.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/win32/desktop.h"
#include "platform/win32/text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(Win32System, DescribesTheRunningSystem) {
  platform::Win32System system;
  const platform::WindowsIdentity windows = system.Windows();
  EXPECT_GE(windows.major, 6);
  // A 64-bit process knows its Windows without asking; a 32-bit one finds WOW64.
  if (sizeof(void*) == 8) {
    EXPECT_TRUE(windows.is64Bit);
  }
  // Windows 7 reports itself as version 6.1, so both parts must match: 6.2 or 10.0 has to give
  // false.
  EXPECT_EQ(system.IsWindows7(), windows.major == 6 && windows.minor == 1);
  EXPECT_NE(system.UserInterfaceLanguage(), 0);
  EXPECT_TRUE(system.RunsRuntimeInstallers());

  EXPECT_EQ(system.CurrentDirectory(), fs::current_path());
  const fs::path temp = system.TempDirectory();
  // The trailing backslash is part of the expected result. The native string is wide on Windows,
  // hence the wide literal.
  EXPECT_EQ(temp.native().back(), L'\\');
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_directory(system.WindowsDirectory() / "system32"));
}

TEST(Win32System, UsableProcessorsFollowTheAffinityMask) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  const unsigned all = platform::UsableProcessors();
  EXPECT_GE(all, 1u);
  // One processor of the mask: its lowest bit.
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process & (~process + 1)));
  EXPECT_EQ(platform::UsableProcessors(), 1u);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
  EXPECT_EQ(platform::UsableProcessors(), all);
}

TEST(Win32System, ListsInstalledHotfixesThroughWmi) {
  platform::Win32System system;
  const auto hotfixes = system.InstalledHotfixes();
  // An empty list is a valid answer; an empty optional means the query itself failed, and the loop
  // below must not dereference it.
  ASSERT_TRUE(hotfixes.has_value());
  for (const auto& id : *hotfixes) EXPECT_FALSE(id.empty());
}

TEST(Win32Desktop, DisplayQueriesAnswerWithoutADisplay) {
  // CI has no display: the query must still return, and whatever it reports must be sane.
  const auto primary = platform::QueryPrimaryDisplay();
  if (!primary) return;
  EXPECT_GT(primary->current.width, 0u);
  for (const auto& mode : primary->modes) {
    EXPECT_GT(mode.width, 0u);
    EXPECT_GT(mode.height, 0u);
  }
  // Width and height must be zero together or not at all: 0 x 0 passes, 1920 x 0 does not.
  EXPECT_EQ(primary->screen.width == 0, primary->screen.height == 0);
}

// Wine keeps its own settings under this key; Windows has none of it.
TEST(Win32Desktop, WineIsToldApartFromWindows) {
  HKEY key = nullptr;
  const bool wineSettings =
      ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key != nullptr) ::RegCloseKey(key);
  EXPECT_EQ(platform::RunningUnderWine(), wineSettings);
  // Wine's Direct3D draws none of the window's scene, so the window is drawn in software there.
  EXPECT_EQ(platform::GpuRenderingAvailable(), !platform::RunningUnderWine());
}

TEST(Win32Desktop, HiddenAttributeIsAddedToWhatTheFileHad) {
  TempDir dir;
  const fs::path file = dir / "noesis.dll";
  WriteFileBytes(file, "library");
  // Read-only is set first so that a call which replaced the attributes, rather than adding to
  // them, would lose it and fail below.
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(platform::win32::AddHiddenAttribute(file));
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  // This file was never created, so there are no attributes to add to and the call must report
  // failure.
  EXPECT_FALSE(platform::win32::AddHiddenAttribute(dir / "noesisapp.dll"));
}

// Each argument must come back unchanged from the system's own splitter and from ours.
// The taskbar button of a real top-level window takes every state the launcher shows, through
// the shell's own taskbar list; a window that does not exist is refused.
TEST(Win32Desktop, TaskbarButtonTakesTheDownloadsProgress) {
  const HWND window =
      ::CreateWindowExW(0, L"STATIC", L"Quillmere - Launcher", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                        nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // Wine makes windows only with a display to draw them on; the window's run under Wine has one.
  if (window == nullptr && platform::RunningUnderWine()) {
    GTEST_SKIP() << "Wine without a display makes no windows";
  }
  ASSERT_NE(window, nullptr);
  ::ShowWindow(window, SW_SHOWNOACTIVATE);
  platform::Win32System system;
  using platform::TaskbarState;
  const platform::TaskbarProgress steps[] = {
      {TaskbarState::Progress, 0},   {TaskbarState::Progress, 452}, {TaskbarState::Paused, 452},
      {TaskbarState::Progress, 999}, {TaskbarState::Error, 999},    {TaskbarState::None, 0},
  };
  for (const platform::TaskbarProgress& step : steps) {
    EXPECT_TRUE(system.ShowTaskbarProgress(reinterpret_cast<std::uintptr_t>(window), step))
        << static_cast<int>(step.state) << " at " << step.permille;
  }
  EXPECT_FALSE(system.ShowTaskbarProgress(0, steps[1]));
  ::DestroyWindow(window);
}

// Each argument must come back unchanged from the system's own splitter and from ours.
TEST(Win32CommandLine, QuotedArgumentsSurviveBothSplitters) {
  // Backslashes are the hard part: they are literal unless a quote follows. Two of them before a
  // literal quote must be written as five, 2 * 2 for themselves and one for the quote. The empty
  // argument survives only if it is written as a pair of quotes.
  const std::vector<std::string> arguments{
      "plain",           "with blank", "",
      "quote\"inside",   "trailing\\", "\\\\server\\share\\",
      "back\\\\\"quote", "tab\there",  "C:\\Program Files\\Game\\main.exe",
      "elevated"};
  // The program name goes first: the system reads it by other rules.
  const std::string line = "launcher.exe " + platform::JoinCommandLine(arguments);

  // Our splitter returns the program name as well, so ten arguments give eleven elements.
  std::vector<std::string> expected{"launcher.exe"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(platform::SplitCommandLine(line), expected);

  int count = 0;
  // The system returns the pointers and the strings in one block, which a single LocalFree
  // releases.
  wchar_t** split = ::CommandLineToArgvW(platform::win32::WideFromUtf8(line).c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  // Element 0 is the program name, so argument i is found at i + 1.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(platform::win32::Utf8FromWide(split[i + 1]), arguments[i]) << i;
  }
  ::LocalFree(split);
}

TEST(Win32Shell, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* address;
    bool opened;
  };
  // The scheme is matched without regard to case, something must follow it, and a blank or line
  // break anywhere disqualifies the address.
  const Case cases[] = {
      {"https://quillmere.example/support", true},
      {"HTTP://quillmere.example/", true},
      {"https://", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"C:\\Windows\\system32\\calc.exe", false},
      {"calc.exe", false},
      {"https://quillmere.example/ and more", false},
      {"https://quillmere.example/\r\nnext", false},
  };
  // Only the predicate is called, so running the test opens no browser or program.
  for (const auto& c : cases) EXPECT_EQ(platform::IsWebAddress(c.address), c.opened) << c.address;
}

TEST(Win32Files, CreateNewFileNeverOpensWhatIsThere) {
  TempDir dir;
  const fs::path file = dir / "record";
  EXPECT_EQ(platform::CreateNewFile(file, "first"), platform::CreateStatus::kCreated);
  EXPECT_EQ(ReadFileBytes(file), "first");
  EXPECT_EQ(platform::CreateNewFile(file, "second"), platform::CreateStatus::kExists);
  EXPECT_EQ(ReadFileBytes(file), "first");

  // A directory of that name counts as existing, not as a failure. A missing parent directory is a
  // failure, since it is not created on the way.
  fs::create_directory(dir / "taken");
  EXPECT_EQ(platform::CreateNewFile(dir / "taken", "x"), platform::CreateStatus::kExists);
  EXPECT_EQ(platform::CreateNewFile(dir / "absent" / "record", "x"),
            platform::CreateStatus::kFailed);
}

TEST(Win32Files, ReplacementWaitsForAReaderToLetGo) {
  TempDir dir;
  const fs::path file = dir / "update.ini";
  ASSERT_TRUE(platform::ReplaceFileAtomically(file, "old"));
  // Another program holding the file open, as the game client may, without sharing deletion.
  const HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The handle is closed about 100 ms into the replacement. Until then the missing delete sharing
  // makes Windows refuse it, so the call below succeeds only if it keeps trying past the first
  // refusal.
  std::thread release([reader] {
    ::Sleep(100);
    ::CloseHandle(reader);
  });
  EXPECT_TRUE(platform::ReplaceFileAtomically(file, "new"));
  // The thread must be joined before its object is destroyed, or the program would terminate.
  release.join();
  EXPECT_EQ(ReadFileBytes(file), "new");
}

}  // namespace
