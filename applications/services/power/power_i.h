#pragma once
/* Internals of the power service, shared with its tests. */
#include "power.h"

#include <kivo.h>

typedef struct PowerUsbPd PowerUsbPd;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    KivoApiLock lock;
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint16_t voltage;
            uint16_t current;
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int* param_int;
    };
} PowerMessage;

typedef struct {
    bool charger_alive;
    bool battery_ready;
    bool usb_connected;
    bool pd_initialized;
    bool charger_absent_logged; /* "Charger is absent" once per loss, not every tick */
} PowerState;

struct Power {
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    KivoSemaphore* gpio_semaphore;
    PowerUsbPd* usb_pd;
    KivoPubSub* event_pubsub;
    PowerState state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint16_t input_current_limit;
    uint16_t charger_current_limit;
    bool charger_enabled;
    PowerBatteryState battery_state;
    bool shipping_mode_wait;
};

#define POWER_TICK_MS 1000U
#define POWER_CHARGE_CURRENT_MAX 1500U
#define POWER_CHARGE_VOLTAGE_LIMIT 4200U

/* The service on the calling thread (which will run its loop): the start-up
 * up to, not including, publishing the record. */
Power* power_alloc(void);
/* Tests: undoes power_alloc; the loop must not run and the record must not
 * exist. */
void power_free(Power* power);
/* Publishes the record and runs the loop. */
void power_run(Power* power);
/* One info update (what the tick runs). */
void power_info_update(Power* power);
/* The battery state machine: one step with the filtered voltage. */
void power_battery_state_update(Power* power, uint32_t millivolts, bool charging);
/* From the PD sink: the negotiated voltage and current. */
void power_usb_pd_update(Power* power, uint16_t millivolts, uint16_t milliamps);
