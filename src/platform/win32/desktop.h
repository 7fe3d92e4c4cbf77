#pragma once

// The Windows calls of the window front end that have no counterpart on other systems: the
// display modes, the hidden attribute of the UI libraries, bringing the window to the front
// and starting a fresh launcher.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::win32 {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The current mode of the primary display; nothing when the system reports none.
std::optional<DisplayMode> CurrentDisplayMode();

// Every mode of the primary display in the system's order, duplicates included.
std::vector<DisplayMode> DisplayModes();

// The primary screen's size in pixels (0 x 0 without one).
DisplayMode ScreenSize();

// Adds the hidden attribute to an existing file; false when it could not be set.
bool AddHiddenAttribute(const std::filesystem::path& file);

// Brings the process's active window in front of the foreground window of another thread.
void BringActiveWindowToFront();

// Starts "launcher.exe" of the current directory with "elevated" as a new process without
// waiting for it; true when it was started. The caller then ends this process.
bool RelaunchLauncher();

}  // namespace platform::win32
