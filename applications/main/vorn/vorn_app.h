#pragma once
/* The focus application "vorn": the focus timer on the front display, its
 * set-up on the back. Published as the record "vorn_app" while it runs. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_VORN_APP "vorn_app"

typedef struct VornApp VornApp;

/* Application entry; args may hold "timer" (show the running timer) and
 * "custom" (the custom preset). */
int32_t vorn_app(void* args);

/* Brings the timer screen forward (unless it shows) and waits until the
 * application's thread has handled the request. */
void vorn_show_timer(VornApp* app);
/* Ends the application in timer mode, otherwise returns it to its start
 * screen; waits until the application's thread has handled the request. */
void vorn_request_exit(VornApp* app);

/* The same two requests without waiting: the focus timer service uses these
 * from its own thread, which the application's thread may be waiting for.
 * Requests not yet handled are merged: the newest wins. */
void vorn_app_post_show_timer(VornApp* app);
void vorn_app_post_request_exit(VornApp* app);

#ifdef __cplusplus
}
#endif
