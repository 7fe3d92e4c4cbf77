#pragma once

// mkdtemp, which the C runtime of Windows lacks, for the test support code shared with POSIX.

#ifdef __cplusplus
extern "C" {
#endif

char* mkdtemp(char* pattern);

#ifdef __cplusplus
}
#endif
