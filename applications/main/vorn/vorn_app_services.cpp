/*
 * Connects the focus application's service table to the real system records. Opening gathers the
 * timer, lights and audio records in one heap block; the other entries take that block back as
 * their context, and closing releases the records and the block. Matter and the updater may be
 * absent, so their records are opened only around a single call. A flag in the block remembers a
 * pause of updates, which lets pause and resume be called repeatedly without piling up.
 */
#include "vorn_app_services.h"

#include <audio.h>
#include <matter.h>
#include <updater.h>
#include <kivo.h>

namespace {

struct Records {
    VornTimer* timer;
    StatusLights* lights;
    Audio* audio;
    bool updates_paused; // a resume gives back only a pause taken here
};

// These three records are opened with no existence check, unlike the optional ones below: the
// application counts on them being there. They stay open until services_close.
void* services_open(void) {
    auto* records = static_cast<Records*>(kivo_malloc(sizeof(Records)));
    records->timer = static_cast<VornTimer*>(kivo_record_open(RECORD_VORN_TIMER));
    records->lights = static_cast<StatusLights*>(kivo_record_open(RECORD_STATUS_LIGHTS));
    records->audio = static_cast<Audio*>(kivo_record_open(RECORD_AUDIO));
    return records;
}

void hook_resume_autoupdates(void* context);

void services_close(void* context) {
    // Has to come first, as it reads the flag in the block that is freed at the end.
    hook_resume_autoupdates(context); // never leave a pause behind
    kivo_record_close(RECORD_AUDIO);
    kivo_record_close(RECORD_STATUS_LIGHTS);
    kivo_record_close(RECORD_VORN_TIMER);
    kivo_free(context);
}

VornTimer* timer_of(void* context) {
    return static_cast<Records*>(context)->timer;
}

/* ---- Services that a build may lack: each call has its one place here. ----
 * A record that does not exist is never waited for (it might never come). */

/* The smart home follows the focus: Matter's on/off switch. */
void hook_set_switch_state(void* context, bool on) {
    (void)context;
    // Without Matter the new state is dropped, not kept for later.
    if(!kivo_record_exists(RECORD_MATTER)) return;
    auto* matter = static_cast<Matter*>(kivo_record_open(RECORD_MATTER));
    matter_set_switch_state(matter, on);
    kivo_record_close(RECORD_MATTER);
}

/* No automatic firmware update while the timer screen is shown. */
void hook_pause_autoupdates(void* context) {
    auto* records = static_cast<Records*>(context);
    // A second pause returns here, so one resume is enough to undo any number of calls. With no
    // updater the flag stays false and the later resume does nothing.
    if(records->updates_paused || !kivo_record_exists(RECORD_UPDATER)) return;
    updater_pause_autoupdates(static_cast<Updater*>(kivo_record_open(RECORD_UPDATER)));
    kivo_record_close(RECORD_UPDATER);
    records->updates_paused = true;
}

void hook_resume_autoupdates(void* context) {
    auto* records = static_cast<Records*>(context);
    // The flag also replaces the existence check: it is set only after the updater's record has
    // been opened once.
    if(!records->updates_paused) return;
    updater_resume_autoupdates(static_cast<Updater*>(kivo_record_open(RECORD_UPDATER)));
    kivo_record_close(RECORD_UPDATER);
    records->updates_paused = false;
}

// The lambdas capture nothing, so they convert to the plain function pointers of the C table.
// Designated initialisers in C++ must keep the order of the fields in the header.
const VornAppServices services = {
    .open = services_open,
    .close = services_close,
    .timer_start = [](void* c) { vorn_timer_start(timer_of(c)); },
    .timer_stop = [](void* c) { vorn_timer_stop(timer_of(c)); },
    .timer_toggle = [](void* c) { vorn_timer_toggle(timer_of(c)); },
    .timer_skip = [](void* c) { vorn_timer_skip(timer_of(c)); },
    .timer_add_time = [](void* c, int32_t mn) { vorn_timer_add_time(timer_of(c), mn); },
    .timer_get_state = [](void* c) { return vorn_timer_get_state(timer_of(c)); },
    .timer_get_cycles = [](void* c, VornTimerCycles* cycles) { vorn_timer_get_cycles(timer_of(c), cycles); },
    .timer_get_config = [](void* c, VornTimerConfig* config) { vorn_timer_get_config(timer_of(c), config); },
    .timer_set_config = [](void* c, const VornTimerConfig* config) { vorn_timer_set_config(timer_of(c), config); },
    .timer_set_profile = [](void* c, VornTimerProfileId id) { vorn_timer_set_profile(timer_of(c), id); },
    .timer_get_pubsub = [](void* c) { return vorn_timer_get_pubsub(timer_of(c)); },
    .play_sound = [](void* c, const char* path) { audio_play_file(static_cast<Records*>(c)->audio, path); },
    .run_lights =
        [](void* c, StatusLightsPreset preset, Color color) {
            status_lights_run_preset(static_cast<Records*>(c)->lights, preset, color);
        },
    .set_switch_state = hook_set_switch_state,
    .pause_autoupdates = hook_pause_autoupdates,
    .resume_autoupdates = hook_resume_autoupdates,
};

} // namespace

extern "C" const VornAppServices* vorn_app_services_default(void) {
    return &services;
}
