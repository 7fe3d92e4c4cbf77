#pragma once

// The Windows calls of the window front end that have no counterpart on other systems: the
// hidden attribute of the UI libraries, bringing the window to the front and starting a fresh
// launcher. The display modes are in platform/display.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace platform::win32 {

// Adds the hidden attribute to an existing file; false when it could not be set.
bool AddHiddenAttribute(const std::filesystem::path& file);

// Brings the process's active window in front of the foreground window of another thread.
void BringActiveWindowToFront();

// Starts "launcher.exe" of the current directory with "elevated" as a new process without
// waiting for it; true when it was started. The caller then ends this process.
bool RelaunchLauncher();

}  // namespace platform::win32
