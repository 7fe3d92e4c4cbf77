#pragma once

// The real platform of the machine the tests run on.

#ifdef _WIN32
#include "platform/win32/win32_system.h"
#else
#include "platform/posix/posix_system.h"
#endif

namespace testing_support {

#ifdef _WIN32
using NativeSystem = platform::Win32System;
// The variable that names the user's temporary directory.
inline constexpr const char* kTempDirectoryVariable = "TMP";
#else
using NativeSystem = platform::PosixSystem;
inline constexpr const char* kTempDirectoryVariable = "TMPDIR";
#endif

}  // namespace testing_support
