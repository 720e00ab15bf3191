#pragma once
/* The focus application's state, shared by its scenes. */
#include "vorn_app.h"
#include "vorn_app_services.h"

#include "helpers/vorn_settings.h"
#include "helpers/vorn_theme.h"
#include "scenes/vorn_scene.h"
#include "widgets/timer_card.h"
#include "widgets/transition_overlay.h"

#include <flex_layout.h>
#include <gui.h>
#include <kivo.h>
#include <nav_bar.h>
#include <scene_manager.h>

#include <widget_i.h>

#include <atomic>

#define VORN_APP_INPUT_QUEUE_SIZE 8
#define VORN_APP_EVENT_QUEUE_SIZE 8
/* Timer events, with at most one tick waiting: a burst of changes fits. */
#define VORN_APP_TIMER_QUEUE_SIZE 16

typedef enum {
    VornAppRunModeNormal = 0,
    VornAppRunModeTimer = 1,
} VornAppRunMode;

typedef enum {
    VornAppGlobalPresetIdVorn = 0,
    VornAppGlobalPresetIdCustom = 1,
} VornAppGlobalPresetId;

typedef struct {
    const char* header_img_path;
    const char* start_anim_path;
    VornTimerProfileId timer_profile_id;
    VornSettingsProfileId settings_profile_id;
} VornAppGlobalPreset;

/* Values 0-127 carry an index (menu item, theme). */
typedef enum {
    VornCustomEventTimerTick = 129,
    VornCustomEventTimerModeChanged = 130,
    VornCustomEventTimerStateChanged = 131,
    VornCustomEventTimerIntervalEnded = 132,
    VornCustomEventTimerPaused = 133,
    VornCustomEventTimerSkip = 134,
    VornCustomEventTimeIncrement = 135,
    VornCustomEventTimeDecrement = 136,
    VornCustomEventStartPressed = 137,
    VornCustomEventStartReleased = 138,
    VornCustomEventStartShortPressed = 139,
    VornCustomEventOkShortPressed = 140,
    VornCustomEventReturnToStart = 141,
    VornCustomEventAnimationCompleted = 142,
    /* A scene's own one-shot timer ran out. */
    VornCustomEventSceneTimeout = 143,
} VornCustomEvent;

typedef enum {
    VornTransitionTypeDefault = 0,
    VornTransitionTypeAutomatic = 1,
    VornTransitionTypeSkip = 2,
    VornTransitionTypeSelect = 3,
    VornTransitionTypeWork = 4,
    VornTransitionTypeRest = 5,
    VornTransitionTypeWorkDone = 6,
    VornTransitionTypeRestDone = 7,
    VornTransitionTypeEnding = 8,
    VornTransitionTypeCount,
} VornTransitionType;

typedef enum {
    VornStatusLightsTypeOff = 0,
    VornStatusLightsTypeWork = 1,
    VornStatusLightsTypeRest = 2,
} VornStatusLightsType;

typedef enum {
    VornApiMessageTypeShowTimer = 0,
    VornApiMessageTypeRequestExit = 1,
} VornApiMessageType;

typedef struct {
    VornApiMessageType type;
    KivoEventFlag* lock;
} VornApiMessage;

/* What the timer service last announced. Written on its thread, read on the
 * application's, both under timer_mutex. A value of 3 is "not known yet". */
#define VORN_APP_TIMER_UNKNOWN 3
typedef struct {
    uint32_t elapsed_s;
    uint32_t remain_s;
    uint8_t mode;
    uint8_t prev_mode;
    uint8_t state;
    bool is_force_ended;
    bool is_paused;
} VornAppTimerStatus;

struct VornApp {
    KivoEventLoop* event_loop;
    KivoMessageQueue* input_queue;
    KivoMessageQueue* event_queue;
    KivoMessageQueue* timer_queue;
    KivoMessageQueue* api_queue;
    SceneManager* scene_manager;

    const VornAppServices* services;
    void* services_context;
    Gui* gui;

    Widget* front_root;
    Widget* back_root;
    Widget* front_window;
    FlexLayout* back_container;
    Widget* back_window;
    TransitionOverlay* transition_overlay;
    TimerCard* timer_card;
    NavBar* nav_bar;

    VornTheme* theme;
    VornSettings settings;
    VornAppRunMode run_mode;
    VornAppGlobalPresetId global_preset_id;
    bool show_timer_requested;
    uint32_t setup_selected_item;

    /* Timer events: the service's thread fills timer_status and, while the
     * timer scene listens, queues the event. */
    KivoMutex* timer_mutex;
    KivoPubSubSubscription* timer_subscription;
    VornAppTimerStatus timer_status;
    bool timer_events_forwarded;
    bool tick_queued;

    /* The newest request of the timer service not yet handled (VornAppAsync). */
    std::atomic<uint8_t> async_request;
    /* The scene shown, for observers on other threads (tests, logs). */
    std::atomic<uint32_t> shown_scene;
};

enum VornAppAsync : uint8_t {
    VornAppAsyncNone = 0,
    VornAppAsyncShowTimer = 1,
    VornAppAsyncRequestExit = 2,
};

/* For tests: run the application with these services on the calling thread. */
int32_t vorn_app_run(const char* args, const VornAppServices* services);
/* The scene shown (VornAppSceneId), or VornAppSceneCount before the first. */
uint32_t vorn_app_get_shown_scene(VornApp* app);

const VornAppGlobalPreset* vorn_app_get_global_preset(VornApp* app);
void vorn_app_scene_entered(VornApp* app, VornAppSceneId scene);

/* From any thread but the service's: queue a custom event for the scenes. */
void vorn_app_post_event(VornApp* app, uint32_t event);

void vorn_app_prepare_transition(VornApp* app, VornTransitionType type);
void vorn_app_start_transition(VornApp* app);
const TransitionOverlayPreset* vorn_app_get_transition_preset(VornTransitionType type);

void vorn_app_set_status_lights(VornApp* app, VornStatusLightsType type);
/* Lights and the Matter switch as the timer status says. */
void vorn_app_apply_timer_status_outputs(VornApp* app, const VornAppTimerStatus* status);

/* Back to Start; false (nothing changed) when there is none. */
bool vorn_app_return_to_start(VornApp* app);
/* Back to Start, or the application ends when there is none. */
void vorn_app_return_to_start_or_exit(VornApp* app);
void vorn_app_exit(VornApp* app);

/* The timer scene's listening to the service's events. */
void vorn_app_forward_timer_events(VornApp* app, bool forward);
void vorn_app_get_timer_status(VornApp* app, VornAppTimerStatus* status);
/* Marks the coming tick event as taken. */
void vorn_app_take_tick(VornApp* app, VornAppTimerStatus* status);
void vorn_app_clear_timer_flags(VornApp* app);

void vorn_app_show_timer_card(VornApp* app, bool header, bool time);
void vorn_app_hide_timer_card(VornApp* app);
void vorn_app_show_nav_bar(VornApp* app, bool show);

/* A one-shot timer on the application's loop that posts VornCustomEventSceneTimeout. */
KivoEventLoopTimer* vorn_app_scene_timer_alloc(VornApp* app, uint32_t timeout_ms);

/* Work and rest lengths and cycle count, read from the timer service. */
void vorn_app_get_timer_config(VornApp* app, VornTimerConfig* config);
