#pragma once
/* Desktop internals. Tests build a desktop over their own switch cell and
 * overlay view with desktop_alloc_ex. */
#include "desktop.h"
#include "desktop_overlay.h"

#include <input.h>
#include <kivo.h>
#include <loader.h>

#include <atomic>

#define DESKTOP_SWITCH_DEBOUNCE_MS 100
#define DESKTOP_START_DELAY_MS 100
#define DESKTOP_INPUT_QUEUE_SIZE 8
#define DESKTOP_START_QUEUE_SIZE 3
/* An application that ends by itself sooner than this after its start, this
 * many times in a row, is not started again until the switch moves or a
 * request comes (a single early end may be someone's kill). */
#define DESKTOP_QUICK_END_MS 1000
#define DESKTOP_QUICK_ENDS_IN_A_ROW 2

#define DESKTOP_BOOT_APP "power_on"
#define DESKTOP_BOOT_APP_THREAD_NAME "Power On"
#define DESKTOP_MESSAGE_APP "message"

typedef enum {
    DesktopSwitchDirectionUp = 0,
    DesktopSwitchDirectionDown = 1,
} DesktopSwitchDirection;

typedef struct {
    const char* name;
    const char* args; /* null: none */
} DesktopDefaultApp;

typedef struct {
    KivoString* name;
    KivoString* args; /* empty: none */
} DesktopStartRequest;

typedef struct {
    KivoState* switch_pos; /* one byte, InputSwitchPosition */
    const DesktopOverlayView* overlay_view;
    void* overlay_view_context;
} DesktopConfig;

struct Desktop {
    KivoEventLoop* event_loop;
    KivoSemaphore* exit_semaphore;
    KivoMessageQueue* input_queue;
    KivoMessageQueue* start_queue;
    KivoEventLoopTimer* switch_timer;
    KivoEventLoopTimer* start_timer;
    KivoString* error_message;
    Loader* loader;
    DesktopOverlay overlay;
    DesktopStartRequest* current_request;
    uint8_t switch_pos; /* InputSwitchPosition */
    uint8_t switch_direction; /* DesktopSwitchDirection */
    std::atomic<bool> pin_current_app;

    /* The application this desktop last started, until its end has been
     * handled: an ending "Power On" is still the boot application. */
    KivoString* started_name;
    /* The request it was started from, when, and whether we asked it to go. */
    DesktopStartRequest* started_request;
    uint32_t started_tick;
    bool stop_requested;
    uint8_t quick_ends;
    KivoPubSubSubscription* loader_subscription;
    KivoStateSub* switch_subscription;
    DesktopConfig config;
};

extern "C" {

extern const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX];

/* Must run in the thread that will run the desktop's loop; opens "loader",
 * starts the boot application and creates the record "desktop" last. */
Desktop* desktop_alloc_ex(const DesktopConfig* config);
/* desktop_alloc_ex over the input service's switch cell and the front
 * display's overlay. */
Desktop* desktop_alloc(void);
/* Tests: the loop must be stopped. */
void desktop_free(Desktop* desktop);

} // extern "C"
