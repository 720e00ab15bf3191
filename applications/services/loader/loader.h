#pragma once
/* The loader: runs at most one foreground application at a time, found by
 * name or appid in the application tables, in a thread of its own. It
 * announces starts and ends on its pubsub, asks the application to stop
 * through its Exit signal, and reclaims the thread when it ends. It also
 * starts the system start hooks once at boot. Every call below blocks until
 * the loader thread has handled it; do not call from a loader pubsub
 * callback (it runs in the loader thread). */
#include <core/base.h>
#include <core/kivo_string.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOADER "loader"

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1,
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

typedef struct {
    uint8_t type; /* LoaderEventType */
} LoaderEvent;

/* `args` may be null or empty (no argument); `error_message`, when given,
 * receives the outcome text. */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, KivoString* error_message);
/* Asks the running application to exit; does not wait for it to end. */
LoaderStatus loader_stop(Loader* loader);
bool loader_is_locked(Loader* loader);
/* Sets `name` to the running application's thread name; false when none runs. */
bool loader_get_application_name(Loader* loader, KivoString* name);
/* The running application's answer to the thread signal; false when none runs. */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
KivoPubSub* loader_get_pubsub(Loader* loader);

/* Service entry: the loader over the firmware's tables. */
int32_t loader_srv(void* context);

#ifdef __cplusplus
}
#endif
