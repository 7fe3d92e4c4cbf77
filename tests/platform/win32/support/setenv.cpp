#include "setenv.h"

#include <stdlib.h>

// _putenv_s changes the C runtime's copy and the process environment, which child processes
// inherit; an empty value removes the variable.
extern "C" int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

extern "C" int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }
