#pragma once
/* Internals of the front display service, shared with its tests. */
#include "front_display.h"
#include "front_display_driver.h"

#include <kivo.h>
#include <power.h>

#define FRONT_DISPLAY_CONFIG_PATH "/data/config.json"
#define FRONT_DISPLAY_CONFIG_KEY "brightness"
#define FRONT_DISPLAY_QUEUE_SIZE 8U
#define FRONT_DISPLAY_SUPPLY_WAIT_MS 50U

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    KivoApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
    };
} FrontDisplayMessage;

/* Interrupt-side notifications arrive as event bits, never through the
 * queue, so a full queue cannot lose or refuse them. */
typedef enum {
    FrontDisplayEventDrawEnd = 1,
    FrontDisplayEventSupplyOff = 2,
    FrontDisplayEventSupplyOn = 4,
    FrontDisplayEventBatteryArrived = 8,
} FrontDisplayEvent;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    KivoPubSub* light_sensor_pubsub;
    KivoPubSubSubscription* light_sensor_subscription;
    KivoPubSubSubscription* power_subscription; /* the battery's arrival starts a dark panel */
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    FrontDisplayDriver* driver;
    uint32_t loads_started; /* frame loads after start-up, for tests and the shell */
};

/* The encoder's state: one instance, as the panel is one. */
extern FrontDisplayDriver front_display_driver;
