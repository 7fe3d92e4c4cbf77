#pragma once

// The Windows calls of the window front end that have no counterpart on other systems. The
// display modes and bringing the window to the front are in platform/display.h.

#include <filesystem>

namespace platform::win32 {

// Adds the hidden attribute to an existing file; false when it could not be set.
bool AddHiddenAttribute(const std::filesystem::path& file);

}  // namespace platform::win32
