#pragma once
/* Checks and the crash path. Every failed check ends the system with the
 * crash report; checks are never compiled out. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Markers that tell the crash routine an assert or check from a message. */
#define KIVO_CRASH_MSG_ASSERT ((const char*)(uintptr_t)1)
#define KIVO_CRASH_MSG_CHECK ((const char*)(uintptr_t)2)

/* Prints the crash report and halts; never returns. A null message prints
 * "Fatal Error". */
KIVO_NORETURN void __kivo_crash_implementation(const char* message);

/* Hook called inside the crash report; the default prints a short note. */
void kivo_crash_handler(void);

#define kivo_crash(message) __kivo_crash_implementation(message)

#define kivo_check(condition)                                   \
    do {                                                        \
        if(!(condition)) {                                      \
            __kivo_crash_implementation(KIVO_CRASH_MSG_CHECK);  \
        }                                                       \
    } while(0)

#define kivo_assert(condition)                                  \
    do {                                                        \
        if(!(condition)) {                                      \
            __kivo_crash_implementation(KIVO_CRASH_MSG_ASSERT); \
        }                                                       \
    } while(0)

#ifdef __cplusplus
}
#endif
