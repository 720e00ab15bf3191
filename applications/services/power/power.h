#pragma once
/* The power service: battery charger, state of charge, the USB supply with
 * its power delivery negotiation, power-off and the reboot kinds. Published
 * as the record "power"; battery and USB changes are announced on its
 * channel (power_get_pubsub). */
#include <core/base.h>
#include <core/pubsub.h>

typedef struct PipeSide PipeSide;
typedef struct KivoString KivoString;

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;           /* percent, 0..100 */
    int16_t current_battery;  /* mA, positive while charging */
    uint16_t current_usb;     /* mA */
    float voltage_battery;    /* mV, filtered */
    float voltage_usb;        /* mV */
    float temperature_charger; /* degrees Celsius */
    float temperature_battery; /* thermistor, % of the regulation reference */
    uint16_t charge_ilim_usb;     /* mA */
    uint16_t charge_ilim_battery; /* mA */
    struct {
        uint8_t status[5];
        uint8_t fault[2];
    } debug;
} PowerInfo;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint16_t voltage_min; /* mV */
    uint16_t voltage_max; /* mV */
    uint16_t current_max; /* mA */
    uint8_t pdo_id;       /* 1-based position in the source's list */
    bool is_fixed;
} PowerPdCap;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint16_t voltage_set;          /* mV */
    uint16_t current_max;          /* mA */
    uint16_t passive_mode_current; /* mA */
    PowerPdCap cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

/* Published on the channel: one byte. */
typedef struct {
    uint8_t type; /* PowerEventType */
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

/* False, without effect, while USB is connected. */
bool power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);
void power_get_info(Power* power, PowerInfo* info);
bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
/* At most 1500 mA. */
void power_set_charge_current(Power* power, uint16_t milliamps);
void power_get_pd_info(Power* power, PowerPdInfo* info);
/* Asks the source for that voltage at its maximum current, when the battery
 * is present and power delivery has started; otherwise nothing happens. */
void power_set_pd_mode(Power* power, uint16_t millivolts);
KivoPubSub* power_get_pubsub(Power* power);

/* The battery thermistor reading (PowerInfo.temperature_battery) in degrees. */
float power_get_temperature_battery_celsius(float temperature_battery);
const char* power_battery_state_name(PowerBatteryState state);
/* State of charge (percent) from a battery voltage and current. */
uint8_t power_get_battery_charge(uint32_t millivolts, int32_t milliamps, bool charging);

/* Service thread entry; never returns. */
int32_t power_srv_app(void* context);

/* The "power" command. */
void power_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
