#pragma once

// setenv and unsetenv, which the C runtime of Windows lacks, for the tests shared with POSIX.

#ifdef __cplusplus
extern "C" {
#endif

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);

#ifdef __cplusplus
}
#endif
