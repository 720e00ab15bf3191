/*
 * Runs the timer screen: it starts the timer, or joins one already running, and draws its progress
 * on the front display and the timer card. Keys and timer announcements both arrive as custom
 * events in on_event, on the application's thread. The handlers copy the latest status from the
 * application, change widgets under the GUI lock and call the sound, light and switch services
 * outside it. The mode has to be known before the state is drawn, since it helps to choose the
 * indicator. Event forwarding and the pause of automatic updates last from entry to exit.
 */
#include "vorn_scene_i.h"

#include "../widgets/pause_overlay.h"
#include "../widgets/timer_indicator.h"
#include "../widgets/timer_label.h"

using namespace vorn_scene;

namespace {

struct TimerData {
    TimerIndicator* indicator;
    TimerLabel* label;
    PauseOverlay* pause;
    TimerIndicatorPreset custom_preset;
    bool custom_theme;
    /* In elapsed seconds: where the label's show and hide cycle starts. */
    uint32_t prev_label_show_time;
    uint8_t mode;
    uint8_t prev_mode;
    // The state last drawn, not the newest one: it changes in on_state_changed alone and may trail
    // the service's status.
    uint8_t state;
    bool is_paused;
};

constexpr int32_t time_step_mn = 5;
// Both spans count from the same reference second. From reference 0 the label appears at 15 and
// hides at 20, which becomes the new reference, so it is next shown at 35 and hidden at 40.
constexpr uint32_t label_cycle_show_s = 15;
constexpr uint32_t label_cycle_hide_s = 20;
constexpr uint32_t label_reference_delay_s = 3;
constexpr uint32_t countdown_ticks_s = 3;
constexpr const char* tick_sound = "/ext/apps_assets/vorn/sounds/countdown_tick.snd";
constexpr const char* finish_sound = "/ext/apps_assets/vorn/sounds/countdown_finish.snd";

TimerData* data(VornApp* app) {
    return data_of<TimerData>(app, VornAppSceneTimer);
}

// Turns four keys into custom events for the application's thread. Back is not consumed here and
// is left to the application's own key callback.
bool input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort) return false;
    uint32_t custom = 0;
    switch(event->key) {
    case InputKeyUp:
        custom = VornCustomEventTimeIncrement;
        break;
    case InputKeyDown:
        custom = VornCustomEventTimeDecrement;
        break;
    case InputKeyOk:
        custom = VornCustomEventTimerSkip;
        break;
    case InputKeyStart:
        custom = VornCustomEventStartShortPressed;
        break;
    default:
        return false;
    }
    vorn_app_post_event(app_of(context), custom);
    return true;
}

/* The theme's picture replaces the work indicator. */
TimerIndicatorPreset custom_preset_of(const VornTheme* theme) {
    VornThemeInfo info;
    vorn_theme_get_info(theme, &info);
    TimerIndicatorPreset preset = {};
    switch(info.bg_type) {
    case VornThemeFileTypeImage:
        preset.image_path = info.bg_path;
        break;
    case VornThemeFileTypeAnimImage:
        preset.anim_path = info.bg_path;
        break;
    case VornThemeFileTypeLottieAnim:
        preset.lottie_path = info.bg_path;
        preset.direction = TimerIndicatorProgressDirectionHorizontal;
        preset.start_offset_px = timer_indicator_preset_work.start_offset_px;
        preset.end_offset_px = timer_indicator_preset_work.end_offset_px;
        break;
    default:
        kivo_crash("Invalid VornThemeFileType value");
    }
    return preset;
}

// True while the theme's picture stands in for the work indicator; the label then comes and goes
// instead of staying visible. It is false until the first state is known.
bool custom_work(const TimerData* d) {
    return d->custom_theme && d->state == VornTimerStateWork;
}

void on_tick(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    // Also allows the next tick to be queued. Ticks that came in the meantime were merged, so
    // these are the latest times and not necessarily those of the tick that woke the loop.
    vorn_app_take_tick(app, &status);
    uint32_t elapsed = status.elapsed_s;
    uint32_t remain = status.remain_s;
    {
        GuiLock lock(app);
        // Added in 64 bits so that the sum cannot wrap. With 300 s elapsed and 900 s left the
        // progress is 0.25, and with both at zero it is 0 instead of a division by zero.
        uint64_t total = static_cast<uint64_t>(elapsed) + remain;
        float progress = total ? static_cast<float>(static_cast<double>(elapsed) / static_cast<double>(total)) : 0.0f;
        timer_indicator_set_progress(d->indicator, progress);
        timer_label_set_time(d->label, remain);
        timer_card_set_time(app->timer_card, remain);
        if(custom_work(d)) {
            switch(vorn_scene_timer_label_cycle(elapsed, d->prev_label_show_time, remain)) {
            case VornLabelCycleShow:
                timer_label_show(d->label, true);
                break;
            case VornLabelCycleHide:
                timer_label_hide(d->label, true);
                // The hiding second starts the next cycle; without this the label would not come
                // back until the last seconds.
                d->prev_label_show_time = elapsed;
                break;
            default:
                break;
            }
        }
    }
    // The tick sounds at 3, 2 and 1 seconds left and the finish sound at 0.
    if(remain >= 1 && remain <= countdown_ticks_s) {
        app->services->play_sound(app->services_context, tick_sound);
    } else if(remain == 0) {
        app->services->play_sound(app->services_context, finish_sound);
    }
}

void on_mode_changed(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    // Taken from the mode this screen last knew rather than from the status, so at the first call
    // after entry it is the unknown value. on_state_changed reads it to choose the indicator's
    // transition.
    d->prev_mode = d->mode;
    d->mode = status.mode;
    bool counting = d->mode != VornTimerModeInfinite;
    GuiLock lock(app);
    if(counting) {
        // During themed work the label's visibility belongs to the cycle in on_tick, so it is left
        // alone here.
        if(!custom_work(d)) timer_label_show(d->label, false);
    } else {
        timer_label_hide(d->label, false);
    }
    timer_card_show_time(app->timer_card, counting);
}

// Redraws the screen for the new state, using the mode that on_mode_changed stored earlier. Idle
// leaves the indicator with its last preset.
void on_state_changed(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    // The label cycle begins again from second 0 of the new state.
    d->prev_label_show_time = 0;
    d->state = status.state;
    {
        GuiLock lock(app);
        const TimerIndicatorPreset* preset = nullptr;
        const TimerIndicatorTransition* transition = nullptr;
        switch(d->state) {
        case VornTimerStateWork:
            if(d->custom_theme) {
                preset = &d->custom_preset;
            } else if(d->mode == VornTimerModeInfinite) {
                preset = &timer_indicator_preset_infinite;
            } else {
                preset = &timer_indicator_preset_work;
                // The special transition applies when a counted work period follows infinite mode;
                // otherwise the pointer stays null.
                if(d->prev_mode == VornTimerModeInfinite) transition = &timer_indicator_transition_from_infinite;
            }
            break;
        case VornTimerStateRest:
            preset = &timer_indicator_preset_rest;
            break;
        case VornTimerStateIdle:
            break;
        default:
            kivo_crash("Invalid VornTimerState value");
        }
        if(preset) timer_indicator_set_preset(d->indicator, preset, transition);
        timer_label_set_preset(
            d->label, d->state == VornTimerStateRest ? &timer_label_preset_rest : &timer_label_preset_work);
        if(custom_work(d)) {
            timer_label_enable_background(d->label, true);
            // Starts hidden so that the picture is seen; on_tick shows the label later, or at once
            // if no more than 3 seconds remain.
            timer_label_hide(d->label, false);
        } else {
            timer_label_enable_background(d->label, false);
            if(d->mode != VornTimerModeInfinite) timer_label_show(d->label, false);
        }
    }
    vorn_app_apply_timer_status_outputs(app, &status);
}

// Picks a transition and the next scene. A forced end takes precedence over the kind of interval
// that ended. In interval mode an idle service means the whole run is over and leads to the ending
// scene, otherwise to the progress scene; the other modes lead to the finish scene.
void on_interval_ended(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    VornTransitionType transition = VornTransitionTypeWorkDone;
    if(status.is_force_ended) {
        // The state drawn on the screen tells whether rest or work has ended, while status.state
        // below may already name what follows.
        transition = VornTransitionTypeSkip;
    } else if(d->state == VornTimerStateRest) {
        transition = VornTransitionTypeRestDone;
    }
    vorn_app_prepare_transition(app, transition);
    VornAppSceneId next = VornAppSceneFinish;
    if(d->mode == VornTimerModeInterval) {
        next = status.state == VornTimerStateIdle ? VornAppSceneEnding : VornAppSceneProgress;
    }
    scene_manager_next_scene(app->scene_manager, next);
}

void on_paused(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    // Copied from the status instead of being flipped, so a repeated announcement changes nothing.
    // Back and skip decide by this copy.
    d->is_paused = status.is_paused;
    {
        GuiLock lock(app);
        pause_overlay_show(d->pause, d->is_paused);
        timer_card_show_header(app->timer_card, !d->is_paused);
        timer_indicator_enable_animations(d->indicator);
    }
    vorn_app_apply_timer_status_outputs(app, &status);
}

void on_time_change(VornApp* app, TimerData* d, int32_t step_mn) {
    if(custom_work(d)) {
        GuiLock lock(app);
        timer_label_show(d->label, true);
    }
    app->services->timer_add_time(app->services_context, step_mn);
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    // Puts the reference ahead of the elapsed time to keep the label up for a moment. At 40 s it
    // becomes 43: seconds 41 and 42 match nothing in the cycle, and at 43 the difference is 0 and
    // the label hides.
    d->prev_label_show_time = status.elapsed_s + label_reference_delay_s;
}

/* Shown for a timer the service already runs: what it announced so far. */
void catch_up(VornApp* app, TimerData* d) {
    VornAppTimerStatus status;
    vorn_app_get_timer_status(app, &status);
    // The mode comes first because the state's indicator depends on it, and the state comes before
    // the tick because on_tick asks whether this is themed work. An unknown value means that
    // nothing was announced, and its handler is passed over.
    if(status.mode != VORN_APP_TIMER_UNKNOWN) on_mode_changed(app, d);
    if(status.state != VORN_APP_TIMER_UNKNOWN) {
        on_state_changed(app, d);
        on_tick(app, d);
        on_paused(app, d);
    }
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneTimer);
    TimerData* d = data(app);
    *d = {};
    app->services->pause_autoupdates(app->services_context);
    {
        GuiLock lock(app);
        d->custom_theme = !vorn_theme_is_default(app->theme);
        if(d->custom_theme) d->custom_preset = custom_preset_of(app->theme);
        d->indicator = timer_indicator_alloc(app->front_window);
        widget_set_align(timer_indicator_get_base(d->indicator), AlignLeftMid);
        d->label = timer_label_alloc(app->front_window);
        widget_set_align(timer_label_get_base(d->label), AlignRightMid);
        d->pause = pause_overlay_alloc(app->front_window);
        vorn_app_show_timer_card(app, true, true);
        gui_layer_add_input_callback(main_layer(app), input_callback, app);
    }
    // Matches no real mode or state, so nothing is treated as work, rest or interval before the
    // service has spoken.
    d->mode = d->prev_mode = d->state = VORN_APP_TIMER_UNKNOWN;
    // Has to precede the start: announcements made while forwarding is off update the status but
    // queue no event, and the screen would miss the first ones.
    vorn_app_forward_timer_events(app, true);
    if(app->show_timer_requested) {
        catch_up(app, d);
    } else {
        app->services->timer_start(app->services_context);
    }
    vorn_app_start_transition(app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    TimerData* d = data(app);
    if(is_back(event)) {
        // Back on a paused timer resumes it; Back on a running one stops it and leaves the screen.
        if(d->is_paused) {
            app->services->timer_toggle(app->services_context);
        } else {
            app->services->timer_stop(app->services_context);
            vorn_app_prepare_transition(app, VornTransitionTypeDefault);
            vorn_app_return_to_start_or_exit(app);
        }
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case VornCustomEventTimerTick:
        on_tick(app, d);
        break;
    case VornCustomEventTimerModeChanged:
        on_mode_changed(app, d);
        break;
    case VornCustomEventTimerStateChanged:
        on_state_changed(app, d);
        break;
    case VornCustomEventTimerIntervalEnded:
        on_interval_ended(app, d);
        break;
    case VornCustomEventTimerPaused:
        on_paused(app, d);
        break;
    case VornCustomEventTimeIncrement:
        on_time_change(app, d, time_step_mn);
        break;
    case VornCustomEventTimeDecrement:
        on_time_change(app, d, -time_step_mn);
        break;
    case VornCustomEventStartShortPressed:
        app->services->timer_toggle(app->services_context);
        break;
    case VornCustomEventTimerSkip:
        // Skipping applies to interval mode alone, and not during a pause. In the other cases the
        // key counts as handled but does nothing.
        if(d->mode == VornTimerModeInterval && !d->is_paused) {
            vorn_app_prepare_transition(app, VornTransitionTypeSkip);
            vorn_app_start_transition(app);
            app->services->timer_skip(app->services_context);
        }
        break;
    case VornCustomEventReturnToStart:
        vorn_app_prepare_transition(app, VornTransitionTypeAutomatic);
        // The request is posted in normal mode only, where the start scene was the first one
        // entered, so failing to find it is treated as a broken invariant.
        kivo_check(vorn_app_return_to_start(app));
        break;
    default:
        return false;
    }
    return true;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    TimerData* d = data(app);
    // The request covers one visit; left set, it would make the next entry join a timer instead of
    // starting one.
    app->show_timer_requested = false;
    vorn_app_set_status_lights(app, VornStatusLightsTypeOff);
    app->services->set_switch_state(app->services_context, false);
    // Forwarding ends before the flags are cleared and the widgets freed, so the service queues
    // nothing more for this screen.
    vorn_app_forward_timer_events(app, false);
    vorn_app_clear_timer_flags(app);
    {
        GuiLock lock(app);
        timer_card_show_header(app->timer_card, false);
        timer_card_show_time(app->timer_card, false);
        gui_layer_remove_input_callback(main_layer(app), input_callback);
        pause_overlay_free(d->pause);
        timer_label_free(d->label);
        timer_indicator_free(d->indicator);
    }
    *d = {};
    app->services->resume_autoupdates(app->services_context);
}

} // namespace

// The label pointer is null before the widgets are built and after exit, so the answer is then
// false. The lock keeps the label from being freed between the two tests.
bool vorn_scene_timer_label_is_shown(VornApp* app) {
    GuiLock lock(app);
    TimerData* d = data(app);
    return d->label && timer_label_is_shown(d->label);
}

VornLabelCycle vorn_scene_timer_label_cycle(uint32_t elapsed_s, uint32_t reference_s, uint32_t remain_s) {
    // Unsigned: a reference point ahead of the elapsed time matches nothing.
    uint32_t since = elapsed_s - reference_s;
    // Tested before the hide case so that the last seconds win: with 20 s elapsed, reference 0 and
    // 2 s left, the label is shown although its hiding second has come.
    if(since == label_cycle_show_s || remain_s <= countdown_ticks_s) return VornLabelCycleShow;
    if(since == label_cycle_hide_s || since == 0) return VornLabelCycleHide;
    return VornLabelCycleNone;
}

const Scene vorn_scene_timer = {on_enter, on_exit, on_event, sizeof(TimerData)};
