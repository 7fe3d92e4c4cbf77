#pragma once

// The Windows calls of the window front end that have no counterpart on other systems. The
// display modes and bringing the window to the front are in platform/display.h.

#include <cstdint>
#include <filesystem>

#include "platform/system.h"

namespace platform::win32 {

// Adds the hidden attribute to an existing file; false when it could not be set.
bool AddHiddenAttribute(const std::filesystem::path& file);

// Shows `progress` on the taskbar button of the top-level window `window` (an HWND) through the
// shell's ITaskbarList3. On the window's thread; false when the shell refused any part of it.
bool ShowTaskbarProgress(std::uintptr_t window, const TaskbarProgress& progress);

}  // namespace platform::win32
