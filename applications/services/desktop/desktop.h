#pragma once
/* The desktop decides which application is in front: the one for the slide
 * switch's position, "power_on" at boot, or one another component asks for.
 * It asks the running application to exit, waits for the loader to report
 * it stopped, and starts the next one behind a short transition on the
 * front display. Other components ask the desktop, never the loader. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DESKTOP "desktop"

typedef struct Desktop Desktop;

/* Any thread; does not wait. False (request dropped) when the start queue
 * is full. `args` may be null or empty (no argument). */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);
/* Any thread: while pinned, switch movements are ignored. */
void desktop_pin_current_app(Desktop* desktop, bool pin);

int32_t desktop_srv(void* context);

#ifdef __cplusplus
}
#endif
