#pragma once
/* The time service: sets the real-time clock (UTC) from an SNTP server
 * after boot and then at intervals, keeps the user's time zone, and gives
 * the local time. */
#include <datetime.h>
#include <kivo.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_SNTP "sntp"

/* Longest server URL, and the buffer of a zone name (the longest in the table is 31). */
#define SNTP_SERVER_ADDRESS_MAX_LENGTH 64
#define SNTP_TIMEZONE_SIZE 48

/* The maker's time server: a build-time setting. */
#ifndef SNTP_DEFAULT_SERVER_ADDRESS
#define SNTP_DEFAULT_SERVER_ADDRESS "udp://time.plumo.example:123"
#endif
#define SNTP_DEFAULT_TIMEZONE "Universal"

/* Valid ranges (seconds) and defaults of the intervals. */
#define SNTP_BOOT_DELAY_DEFAULT 300
#define SNTP_BOOT_DELAY_MIN 60
#define SNTP_BOOT_DELAY_MAX 600
#define SNTP_BACKGROUND_SYNC_INTERVAL_DEFAULT 10800
#define SNTP_BACKGROUND_SYNC_INTERVAL_MIN 7200
#define SNTP_BACKGROUND_SYNC_INTERVAL_MAX 172800
#define SNTP_RETRY_SYNC_INTERVAL_DEFAULT 600
#define SNTP_RETRY_SYNC_INTERVAL_MIN 300
#define SNTP_RETRY_SYNC_INTERVAL_MAX 3600

typedef struct {
    bool is_enabled;
    char server_address[SNTP_SERVER_ADDRESS_MAX_LENGTH + 1];
    char timezone[SNTP_TIMEZONE_SIZE]; /* a name of the zone table */
    int boot_delay;                    /* seconds */
    int background_sync_interval;      /* seconds */
    int retry_sync_interval;           /* seconds */
} SntpSettingsV1;

typedef enum {
    SntpStateBoot = 0,
    SntpStateInSync = 1,
    SntpStateRetry = 2,
} SntpState;

typedef struct {
    DateTime datetime;
    utz_offset_t offset;
} LocalTime;

typedef struct Sntp Sntp;

/* The service thread's stack (its row of the service table). */
#define SNTP_SRV_STACK_SIZE 1024U

int32_t sntp_srv(void* context);

/* Copies the current settings (blocking). */
void sntp_get_settings(Sntp* sntp, SntpSettingsV1* settings);
/* Writes the settings file; false (nothing changed) when a value is refused
 * or the file cannot be written. Adopted settings that are enabled run a
 * synchronisation at once; disabled ones stop the timer. */
bool sntp_set_settings(Sntp* sntp, const SntpSettingsV1* settings);
/* The clock's time in the configured zone, and the offset in effect. */
void sntp_get_local_time(LocalTime* local_time, Sntp* sntp);

/* Sets the clock to `utc_ms` and logs the exact time and the correction. */
void rtc_adjust_time(uint64_t utc_ms);

#ifdef __cplusplus
}
#endif
