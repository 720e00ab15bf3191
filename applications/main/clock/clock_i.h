#pragma once
/* Clock internals, for tests and for the service that wires the hook. */
#include "clock.h"

#include <datetime.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "   hh:mm:ss\ndd-mm-yyyy" and its terminator, with room for any field value. */
#define CLOCK_TEXT_SIZE 40

/* Automatic updates stay paused while the clock runs: through the updater,
 * or through this hook when one is set (tests). */
typedef struct {
    void (*set_paused)(bool paused, void* context);
    void* context;
} ClockUpdatesHook;
void clock_set_updates_hook(const ClockUpdatesHook* hook);

void clock_format_time(const DateTime* local, char* text, size_t size);

#ifdef __cplusplus
}
#endif
