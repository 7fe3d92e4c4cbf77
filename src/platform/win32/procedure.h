#pragma once

#include <windows.h>

namespace platform::win32 {

// An export of a library looked up at run time, as the function type the caller knows it by;
// null when the library lacks it. `void (*)()` is the one type every function pointer may pass
// through without the compiler suspecting a mismatch.
template <typename Function>
Function LookUpProcedure(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace platform::win32
