#include "platform/win32/desktop.h"

#include "platform/display.h"

#include <windows.h>

#include "platform/win32/text.h"

namespace platform {
namespace {

std::optional<DisplayMode> ModeOf(DWORD modeNumber) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!::EnumDisplaySettingsW(nullptr, modeNumber, &mode)) return std::nullopt;
  return DisplayMode{mode.dmPelsWidth, mode.dmPelsHeight};
}

}  // namespace

std::unique_ptr<DisplayServerConnection> ConnectDisplayServer() {
  return std::make_unique<DisplayServerConnection>();
}

bool GpuRenderingAvailable() { return !RunningUnderWine(); }

// Wine's ntdll names Wine's version; Windows' has no such function.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void BringActiveWindowToFront() {
  const HWND active = ::GetActiveWindow();
  const HWND foreground = ::GetForegroundWindow();
  if (active == nullptr || foreground == nullptr || active == foreground) return;
  const DWORD foregroundThread = ::GetWindowThreadProcessId(foreground, nullptr);
  const DWORD activeThread = ::GetWindowThreadProcessId(active, nullptr);
  if (!::AttachThreadInput(foregroundThread, activeThread, TRUE)) return;
  ::SetForegroundWindow(active);
  ::BringWindowToTop(active);
  ::AttachThreadInput(foregroundThread, activeThread, FALSE);
}

std::optional<PrimaryDisplay> QueryPrimaryDisplay() {
  const std::optional<DisplayMode> current = ModeOf(ENUM_CURRENT_SETTINGS);
  if (!current) return std::nullopt;
  PrimaryDisplay primary;
  primary.current = *current;
  // Bounded, so that a driver that never reports the end cannot hang the settings panel.
  for (DWORD number = 0; number < 100000; ++number) {
    const std::optional<DisplayMode> mode = ModeOf(number);
    if (!mode) break;
    primary.modes.push_back(*mode);
  }
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  if (width > 0 && height > 0) {
    primary.screen = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  return primary;
}

}  // namespace platform

namespace platform::win32 {

bool AddHiddenAttribute(const std::filesystem::path& file) {
  // The narrow calls where the name has an ANSI form, the wide ones where only they can name it.
  if (const std::optional<std::string> ansi = AnsiFromWide(file.native())) {
    const DWORD attributes = ::GetFileAttributesA(ansi->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return ::SetFileAttributesA(ansi->c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
  }
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ::SetFileAttributesW(file.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

}  // namespace platform::win32
