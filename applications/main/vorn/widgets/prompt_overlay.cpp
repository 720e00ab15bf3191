/*
 * Plays a wave animation at intervals to invite a press of Start, and moves a target widget along
 * with it. A repeating counter drives it: cycle_exec starts the wave at 1 and calls the owner's
 * callback at 2, while frame_callback turns frames of the wave into offsets for the target.
 * Pressing Start stops the counter and holds the target down; releasing it starts the counter
 * afresh. The pressed flag keeps a wave that is still playing from moving the target or hiding
 * itself meanwhile.
 */
#include "prompt_overlay.h"

#include "vorn_widget_i.h"

#include <anim_image.h>
#include <wave_invitation.h>

using namespace vorn_widget;

struct PromptOverlay {
    AnimImage* anim;
    Widget* target;
    PromptOverlayCallback callback;
    void* context;
    int32_t last_count;
    uint32_t next_frame;
    bool pressed;
};

namespace {

constexpr uint32_t cycle_delay_ms = 1000;
constexpr uint32_t cycle_ms = 3000;
constexpr int32_t pressed_offset_px = 2;

// Does nothing until a target has been set, so the wave can also run without one.
void nudge(PromptOverlay* overlay, int32_t offset) {
    if(overlay->target) lv_obj_set_style_translate_y(obj(overlay->target), offset, LV_PART_MAIN);
}

uint32_t frame_callback(AnimImage* anim, void* context) {
    (void)anim;
    auto* overlay = static_cast<PromptOverlay*>(context);
    int32_t offset = 0;
    uint32_t next = wave_invitation_step(overlay->next_frame, &offset);
    // While Start is held the offset is dropped but the steps still advance, so the target keeps
    // its pressed position and the sequence its place.
    if(!overlay->pressed) nudge(overlay, offset);
    overlay->next_frame = next;
    return next;
}

/* Between waves nothing shows; transparent, it still takes Start. */
void show_wave(PromptOverlay* overlay, bool show) {
    lv_obj_set_style_opa(obj(anim_image_get_base(overlay->anim)), show ? LV_OPA_COVER : LV_OPA_TRANSP, LV_PART_MAIN);
}

void wave_completed(AnimImage* anim, void* context) {
    (void)anim;
    auto* overlay = static_cast<PromptOverlay*>(context);
    if(!overlay->pressed) show_wave(overlay, false);
}

void play_wave(PromptOverlay* overlay) {
    show_wave(overlay, true);
    overlay->next_frame = WAVE_INVITATION_FIRST_STEP_FRAME;
    // frame_callback has moved on through the steps and a press narrows the range to frame 0, so
    // both are set again for each wave.
    anim_image_set_frame_callback(overlay->anim, WAVE_INVITATION_FIRST_STEP_FRAME, frame_callback, overlay);
    uint32_t frames = anim_image_get_frame_count(overlay->anim);
    // A frame count of 0 must not become 0 - 1, which would wrap.
    anim_image_set_range(overlay->anim, 0, frames ? frames - 1 : 0, false, false);
    anim_image_rewind(overlay->anim);
    anim_image_start(overlay->anim);
}

// Acts on crossing a threshold, not on equality, so a late tick that jumps from 0 to 2 still
// starts the wave and calls back, once each. For 0, 1, 1, 2 the second 1 does nothing. A value
// below the last one means a new round has begun.
void cycle_exec(void* var, int32_t value) {
    auto* overlay = static_cast<PromptOverlay*>(var);
    if(value < overlay->last_count) overlay->last_count = 0;
    if(value >= 1 && overlay->last_count < 1) play_wave(overlay);
    // The overlay is still written to after this call, so the callback must not free it.
    if(value >= 2 && overlay->last_count < 2 && overlay->callback) overlay->callback(overlay->context);
    overlay->last_count = value;
}

void start_cycle(PromptOverlay* overlay) {
    overlay->last_count = 0;
    Anim(overlay, cycle_exec, 0, 3, cycle_ms).delay(cycle_delay_ms).repeat(LV_ANIM_REPEAT_INFINITE).start();
}

bool input_feed(Widget* widget, const InputEvent* event) {
    auto* overlay = static_cast<PromptOverlay*>(lv_obj_get_user_data(obj(widget)));
    if(event->key != InputKeyStart) return false;
    if(event->type == InputTypePress) {
        overlay->pressed = true;
        // The wave plays to its end, then holds its first frame.
        anim_image_set_range(overlay->anim, 0, 0, false, true);
        // With the counter gone, no new wave or callback can come while Start is held.
        lv_anim_delete(overlay, cycle_exec);
        nudge(overlay, pressed_offset_px);
        return true;
    }
    if(event->type == InputTypeRelease) {
        overlay->pressed = false;
        nudge(overlay, 0);
        start_cycle(overlay);
        return true;
    }
    return false;
}

} // namespace

extern "C" {

PromptOverlay* prompt_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<PromptOverlay*>(kivo_malloc(sizeof(PromptOverlay)));
    overlay->anim = anim_image_alloc(parent);
    Widget* base = anim_image_get_base(overlay->anim);
    // input_feed gets only the widget and finds the overlay through this pointer.
    lv_obj_set_user_data(obj(base), overlay);
    lv_obj_add_flag(obj(base), LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_style_blend_mode(obj(base), LV_BLEND_MODE_ADDITIVE, LV_PART_MAIN);
    widget_set_input_feed_callback(base, input_feed);
    anim_image_set_source(overlay->anim, WAVE_INVITATION_ANIM_PATH);
    anim_image_set_loop(overlay->anim, false);
    anim_image_stop(overlay->anim);
    anim_image_set_completed_callback(overlay->anim, wave_completed, overlay);
    show_wave(overlay, false);
    start_cycle(overlay);
    return overlay;
}

void prompt_overlay_free(PromptOverlay* overlay) {
    kivo_check(overlay);
    // The counter is keyed on the overlay, not on an LVGL object, so it has to be stopped by hand
    // before the memory goes.
    lv_anim_delete(overlay, cycle_exec);
    anim_image_free(overlay->anim);
    kivo_free(overlay);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    kivo_check(overlay);
    return anim_image_get_base(overlay->anim);
}

void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget) {
    kivo_check(overlay);
    kivo_check(widget);
    // The widget is borrowed: it isn't freed here and must outlive the nudges.
    overlay->target = widget;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context) {
    kivo_check(overlay);
    overlay->callback = callback;
    overlay->context = context;
}

} // extern "C"
