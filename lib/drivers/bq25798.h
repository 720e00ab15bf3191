#pragma once
/* Driver of the Texas Instruments BQ25798 battery charger. The caller holds
 * the bus (kivo_hal_i2c_acquire) around each call; every call returns false
 * when the chip does not answer. */
#include <kivo_hal_i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_ADDRESS 0x6B
#define BQ25798_PART_NUMBER 3

/* Charge status codes (status register 1, CHG_STAT). */
typedef enum {
    Bq25798ChargeStatusNotCharging = 0,
    Bq25798ChargeStatusTrickle = 1,
    Bq25798ChargeStatusPreCharge = 2,
    Bq25798ChargeStatusFast = 3,
    Bq25798ChargeStatusTaper = 4,
    Bq25798ChargeStatusTopOff = 6,
    Bq25798ChargeStatusTermination = 7,
} Bq25798ChargeStatus;

/* Status registers 0..4 (0x1B..0x1F). */
typedef struct {
    uint8_t reg[5];
} Bq25798Status;

/* Fault registers 0..1 (0x20, 0x21). */
typedef struct {
    uint8_t reg[2];
} Bq25798Fault;

/* Flag registers 0..3 (0x22..0x25); reading clears them. */
typedef struct {
    uint8_t reg[4];
} Bq25798Flags;

typedef struct {
    uint16_t vbat;      /* mV */
    int16_t ibat;       /* mA, positive while charging */
    uint16_t vbus;      /* mV */
    int16_t ibus;       /* mA */
    uint16_t vsys;      /* mV */
    float ts_percent;   /* thermistor, % of the regulation reference */
    float die_celsius;
} Bq25798Adc;

typedef enum {
    Bq25798PowerSwitchOff = 0,        /* ship mode */
    Bq25798PowerSwitchShutdown = 1,
    Bq25798PowerSwitchPowerCycle = 2, /* full system power reset */
} Bq25798PowerSwitch;

bool bq25798_get_part_number(const KivoHalI2cBusHandle* handle, uint8_t* part_number);
bool bq25798_reset(const KivoHalI2cBusHandle* handle);
/* The board's configuration: watchdog off, ADC continuous at 15 bits. */
bool bq25798_configure(const KivoHalI2cBusHandle* handle);
bool bq25798_adc_enable(const KivoHalI2cBusHandle* handle);

bool bq25798_read_status(const KivoHalI2cBusHandle* handle, Bq25798Status* status);
bool bq25798_read_fault(const KivoHalI2cBusHandle* handle, Bq25798Fault* fault);
bool bq25798_read_flags(const KivoHalI2cBusHandle* handle, Bq25798Flags* flags);
bool bq25798_read_adc(const KivoHalI2cBusHandle* handle, Bq25798Adc* adc);

/* 10 mA steps; the input limit is at most 3300 mA, the charge limit at
 * most 5000 mA. */
bool bq25798_set_input_current_limit(const KivoHalI2cBusHandle* handle, uint16_t milliamps);
bool bq25798_set_charge_current_limit(const KivoHalI2cBusHandle* handle, uint16_t milliamps);
bool bq25798_set_charge_voltage_limit(const KivoHalI2cBusHandle* handle, uint16_t millivolts);
bool bq25798_set_charge_enable(const KivoHalI2cBusHandle* handle, bool enable);
bool bq25798_power_switch(const KivoHalI2cBusHandle* handle, Bq25798PowerSwitch action);

/* Decoders of the status words. */
bool bq25798_status_vbus_present(const Bq25798Status* status);
bool bq25798_status_battery_present(const Bq25798Status* status);
Bq25798ChargeStatus bq25798_status_charge(const Bq25798Status* status);
bool bq25798_flags_vbus_present(const Bq25798Flags* flags);

/* The names of the set fault bits, in datasheet order, one at a time:
 * `index` walks from 0; null once past the last. */
const char* bq25798_fault_name(size_t index, uint8_t* reg, uint8_t* bit);
/* Names of the flag bits that have one (null otherwise). */
const char* bq25798_flag_name(uint8_t reg, uint8_t bit);

#ifdef __cplusplus
}
#endif
