#pragma once
/* Loader internals: its state, its messages and the tables it serves.
 * Tests build a loader over tables of their own through loader_alloc_ex. */
#include "loader.h"

#include <applications.h>
#include <kivo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One table of applications; the loader searches its tables in order. */
typedef struct {
    const OrvanInternalApplication* apps;
    size_t count;
} LoaderAppTable;

#define LOADER_APP_TABLE_COUNT 4

typedef struct {
    /* Search order: settings, system, debug, apps. */
    LoaderAppTable tables[LOADER_APP_TABLE_COUNT];
    const OrvanInternalOnStartHook* hooks;
    size_t hook_count;
    const char* autorun_app_name;
    /* Power "insomnia": keeps the device awake while an application runs.
     * Null until a power service provides it. */
    void (*insomnia_enter)(void);
    void (*insomnia_exit)(void);
} LoaderConfig;

typedef struct {
    KivoString* args;
    KivoThread* thread;
    bool insomniac;
} LoaderAppData;

struct Loader {
    KivoEventLoop* event_loop;
    KivoMessageQueue* queue;
    KivoPubSub* pubsub;
    LoaderAppData app;
    LoaderConfig config;
};

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeMax = 8,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    KivoString* error_message;
} LoaderMessageStartByName;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderMessageLoaderSendCustomSignal;

typedef struct {
    LoaderStatus value;
} LoaderMessageLoaderStatusResult;

typedef struct {
    bool value;
} LoaderMessageBoolResult;

typedef struct {
    KivoApiLock api_lock;
    uint8_t type; /* LoaderMessageType */
    union {
        LoaderMessageStartByName start;
        LoaderMessageLoaderSendCustomSignal custom_signal;
        KivoString* application_name;
    };
    union {
        LoaderMessageLoaderStatusResult* status_value;
        LoaderMessageBoolResult* bool_value;
    };
} LoaderMessage;

/* The firmware's own tables. */
void loader_config_default(LoaderConfig* config);
/* loader_alloc_ex over the firmware's own tables. */
Loader* loader_alloc(void);

/* Must run in the thread that will run the loader's event loop; creates the
 * record "loader" last. */
Loader* loader_alloc_ex(const LoaderConfig* config);
/* Tests: the loop must be stopped and no application running. */
void loader_free(Loader* loader);
/* Starts every start hook in a thread of its own, without waiting for them. */
void loader_do_on_start(Loader* loader);
void loader_do_autorun(Loader* loader);

/* Protocol messages nothing in the firmware sends today. */
bool loader_lock(Loader* loader);
void loader_unlock(Loader* loader);

#ifdef __cplusplus
}
#endif
