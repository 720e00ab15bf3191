#pragma once
/* Internals of the status lights service, shared with its tests. */
#include "status_lights.h"

#include <intercom.h>
#include <kivo.h>

#define STATUS_LIGHTS_COMMAND_SIZE 12U
#define STATUS_LIGHTS_SETTINGS_PATH "/data/config.json"
#define STATUS_LIGHTS_SETTINGS_KEY "brightness"

typedef enum {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
} StatusLightsCommandId;

typedef enum {
    StatusLightsMessageTypeSetBrightness = 0,
    StatusLightsMessageTypeGetBrightness = 1,
    StatusLightsMessageTypeSetRunPreset = 2,
    StatusLightsMessageTypeLightSensorUpdate = 3,
    StatusLightsMessageTypeChannelReady = 4, /* the co-processor (re)announced channel 3 */
} StatusLightsMessageType;

/* How long a command waits for the co-processor, and an event for room in
 * the queue, before it is dropped with a warning: a co-processor that never
 * readies the channel must not stop this thread or the light sensor's. */
#define STATUS_LIGHTS_SEND_TIMEOUT_MS 500U
#define STATUS_LIGHTS_POST_TIMEOUT_MS 100U

/* The settings file is read and written on a short-lived thread of this
 * stack: the JSON and storage work does not fit the service's own. */
#define STATUS_LIGHTS_SETTINGS_STACK_SIZE 4096U
#define STATUS_LIGHTS_SETTINGS_THREAD_NAME "StatusLightsCfg"

typedef enum {
    StatusLightsSettingsLoad = 0,
    StatusLightsSettingsSave = 1,
} StatusLightsSettingsOp;

typedef struct {
    uint8_t op; /* StatusLightsSettingsOp */
    int brightness; /* stored (Save), or read back (Load: the stored value or automatic) */
} StatusLightsSettingsJob;

typedef struct {
    KivoApiLock api_lock;
    uint8_t type; /* StatusLightsMessageType */
    union {
        struct {
            uint8_t brightness;
            bool do_save;
        } as_set_brightness;
        struct {
            uint8_t* brightness;
        } as_get_brightness;
        struct {
            uint8_t preset;
            Color color;
        } as_run_preset;
        struct {
            uint8_t light_level;
        } as_light_sensor_update;
    };
} StatusLightsMessage;

/* Where commands go: the intercom channel, or a test's sink. */
typedef void (*StatusLightsSink)(const uint8_t* command, size_t size, void* context);

struct StatusLights {
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    IntercomChannel* intercom_ch;
    uint8_t light_level;
    uint8_t brightness;
    KivoPubSub* light_sensor_pubsub;
    KivoPubSubSubscription* light_sensor_subscription;
    StatusLightsSink sink;
    void* sink_context;
    /* The last preset sent, sent again when the co-processor readies the channel anew. */
    bool has_preset;
    uint8_t preset;
    Color color;
};

void status_lights_encode_preset(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], uint8_t preset, Color color);
void status_lights_encode_brightness(uint8_t out[STATUS_LIGHTS_COMMAND_SIZE], float brightness);

/* The service on the calling thread: loop, queue, light-sensor subscription
 * (opens "light_sensor_events"). Commands go to `sink` until attached. */
StatusLights* status_lights_alloc(StatusLightsSink sink, void* sink_context);
/* Opens channel 3 for sending. */
void status_lights_attach_intercom(StatusLights* lights, Intercom* intercom);
/* Any thread: the co-processor readied channel 3; brightness and preset go out again. */
void status_lights_channel_ready(StatusLights* lights);
/* The settings file's work as the settings thread does it (any thread with
 * the service's application id and STATUS_LIGHTS_SETTINGS_STACK_SIZE). */
void status_lights_settings_job_run(StatusLightsSettingsJob* job);
/* Reads the stored brightness (service thread) and applies it. */
void status_lights_load_settings(StatusLights* lights);
/* The loop must not run. */
void status_lights_free(StatusLights* lights);
