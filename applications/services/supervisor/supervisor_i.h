#pragma once
/* Supervisor internals. Tests build one over their own channels and
 * platform with supervisor_alloc_ex. */
#include "supervisor.h"

#include <gui.h>
#include <kivo.h>
#include <label.h>
#include <storage/storage.h>

#include <atomic>

#define SUPERVISOR_QUEUE_SIZE 8
#define SUPERVISOR_BATTERY_LOW_MS 5000U
#define SUPERVISOR_BATTERY_CRITICAL_TICK_MS 1000U
/* Ticks of the critical countdown before the device powers off. */
#define SUPERVISOR_BATTERY_CRITICAL_TICKS 30U
#define SUPERVISOR_REBOOT_DELAY_MS 100U

typedef enum {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeStorageNoPartitions = 2,
    SupervisorWarningTypeStorageNoBackup = 3,
    SupervisorWarningTypeStorageNoExternal = 4,
    SupervisorWarningTypeBatteryLow = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeMax = 7,
} SupervisorWarningType;

typedef enum {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomError = 7,
    SupervisorEventTypeOKPressed = 8,
} SupervisorEventType;

typedef struct {
    uint8_t type; /* SupervisorEventType */
    KivoString* message; /* IntercomError: owned by the event */
} SupervisorEvent;

typedef struct Supervisor Supervisor;
typedef void (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    const char* front_text;
    const char* back_text;
    bool input_locked;
    SupervisorOkCallback ok_callback;
} SupervisorWarning;

extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

/* What the supervisor asks of the rest of the device. */
typedef struct {
    bool (*is_battery_ready)(void* context);
    /* False when refused (USB connected). */
    bool (*power_off)(void* context);
    void (*reboot)(void* context);
    FS_Error (*volume_status)(const char* path, void* context);
    /* Formats "/ext" or "/bkp" whatever its state. */
    FS_Error (*format_volume)(const char* path, void* context);
    FS_Error (*make_filesystem)(void* context);
    const char* (*error_description)(FS_Error error, void* context);
    void (*clear_persistent_flags)(void* context);
    void (*delay_ms)(uint32_t ms, void* context);
} SupervisorPlatform;

typedef struct {
    Gui* gui;
    KivoPubSub* power_events;    /* PowerEvent */
    KivoPubSub* intercom_events; /* IntercomEvent */
    const SupervisorPlatform* platform;
    void* platform_context;
} SupervisorConfig;

typedef struct {
    Gui* gui;
    Label* front_label;
    Label* back_label;
    /* Read by the GUI thread's input callback without the GUI lock. */
    std::atomic<bool> input_locked;
    std::atomic<SupervisorOkCallback> ok_callback;
    uint32_t current_warnings; /* bit per SupervisorWarningType */
} SupervisorGui;

struct Supervisor {
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    KivoEventLoopTimer* battery_low_timer;
    KivoEventLoopTimer* battery_critical_timer;
    size_t battery_critical_counter;
    SupervisorGui gui;
    SupervisorConfig config;
    KivoPubSubSubscription* power_subscription;
    KivoPubSubSubscription* intercom_subscription;
    /* OK presses the GUI thread could not post (queue full). */
    std::atomic<uint32_t> input_dropped;
};

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the start checks (battery, volumes); run in the thread of the loop. */
Supervisor* supervisor_alloc_ex(const SupervisorConfig* config);
/* Tests: the loop must be stopped. */
void supervisor_free(Supervisor* supervisor);
/* The system layer's input callback (GUI thread). */
bool supervisor_input_callback(const InputEvent* event, void* context);

#ifdef __cplusplus
}
#endif
