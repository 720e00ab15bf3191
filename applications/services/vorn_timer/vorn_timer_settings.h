#pragma once
/* The timer configuration and its settings file, one per profile. Load and
 * save run on the timer service's thread: "/data" is its own folder. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornTimerModeInfinite = 0,
    VornTimerModeSimple = 1,
    VornTimerModeInterval = 2,
} VornTimerMode;

typedef enum {
    VornTimerProfileIdVorn = 0,
    VornTimerProfileIdCustom = 1,
} VornTimerProfileId;

typedef struct {
    uint8_t mode; /* VornTimerMode used when the timer starts from idle */
    uint32_t time_mn;
    uint32_t work_time_mn;
    uint32_t rest_time_mn;
    uint32_t cycle_count;
    bool enable_autostart;
    bool enable_demo_mode;
} VornTimerConfig;

typedef struct {
    VornTimerConfig timer_config;
} VornTimerSettings;

#define VORN_TIMER_SETTINGS_PATH_VORN "/data/settings_vorn.json"
#define VORN_TIMER_SETTINGS_PATH_CUSTOM "/data/settings_custom.json"

const char* vorn_timer_settings_get_path(VornTimerProfileId profile_id);
void vorn_timer_settings_set_default(VornTimerSettings* settings, VornTimerProfileId profile_id);
/* False when the file is missing, empty, cut short or not a valid settings object. */
bool vorn_timer_settings_load(VornTimerSettings* settings, VornTimerProfileId profile_id);
bool vorn_timer_settings_save(const VornTimerSettings* settings, VornTimerProfileId profile_id);

/* The text forms, apart from the storage (also what the fuzzer drives). */
bool vorn_timer_settings_parse(VornTimerSettings* settings, const char* json_text);
/* Indented JSON; the caller kivo_free()s it. */
char* vorn_timer_settings_print(const VornTimerSettings* settings);

#ifdef __cplusplus
}
#endif
