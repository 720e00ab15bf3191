#pragma once
/* What the focus application asks of other services, as one table, so that
 * tests can run it against fakes. vorn_app_services_default() is the real one. */
#include <color.h>
#include <core/pubsub.h>
#include <status_lights.h>
#include <vorn_timer.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* (*open)(void);
    void (*close)(void* context);

    void (*timer_start)(void* context);
    void (*timer_stop)(void* context);
    void (*timer_toggle)(void* context);
    void (*timer_skip)(void* context);
    void (*timer_add_time)(void* context, int32_t time_mn);
    VornTimerState (*timer_get_state)(void* context);
    void (*timer_get_cycles)(void* context, VornTimerCycles* cycles);
    void (*timer_get_config)(void* context, VornTimerConfig* config);
    void (*timer_set_config)(void* context, const VornTimerConfig* config);
    void (*timer_set_profile)(void* context, VornTimerProfileId profile_id);
    KivoPubSub* (*timer_get_pubsub)(void* context);

    void (*play_sound)(void* context, const char* path);
    void (*run_lights)(void* context, StatusLightsPreset preset, Color color);
    /* The on/off switch the device shows over Matter. */
    void (*set_switch_state)(void* context, bool on);
    /* No automatic firmware update while the timer screen shows. */
    void (*pause_autoupdates)(void* context);
    void (*resume_autoupdates)(void* context);
} VornAppServices;

const VornAppServices* vorn_app_services_default(void);

#ifdef __cplusplus
}
#endif
