/*
 * Covers a change of screen with a picture of the old one. transition_overlay_show captures the
 * display and lays the capture on top, the caller then changes what lies beneath, and
 * transition_overlay_start plays a colour or mask over it. When that effect peaks, the capture is
 * hidden, so the way back reveals the new screen. The preset must be set before the start, and the
 * completion callback hides the overlay again.
 */
#include "transition_overlay.h"

#include "vorn_widget_i.h"

#include <anim_image.h>
#include <snap_image.h>

using namespace vorn_widget;

struct TransitionOverlay {
    Widget* base;
    SnapImage* snapshot;
    AnimImage* mask;
    lv_obj_t* color;
    // Borrowed and may be null. It is not freed here, so it must stay alive while set, or be
    // replaced first.
    Widget* pressed;
    TransitionOverlayPreset preset;
    bool has_preset;
    bool shown;
};

namespace {

constexpr int32_t press_depth_px = 3;
constexpr int32_t timing_max = 1024;

lv_obj_t* snapshot_obj(TransitionOverlay* overlay) {
    return obj(snap_image_get_base(overlay->snapshot));
}

lv_blend_mode_t blend_of(TransitionOverlayBlendMode mode) {
    switch(mode) {
    case TransitionOverlayBlendModeNormal:
        return LV_BLEND_MODE_NORMAL;
    case TransitionOverlayBlendModeMultiply:
        return LV_BLEND_MODE_MULTIPLY;
    case TransitionOverlayBlendModeAdd:
        return LV_BLEND_MODE_ADDITIVE;
    default:
        kivo_crash("Invalid TransitionOverlayBlendMode value");
    }
}

// The capture was hidden at the peak, so it is made visible again inside the base, which is now
// hidden as a whole.
void finish(TransitionOverlay* overlay) {
    set_hidden(snapshot_obj(overlay), false);
    set_hidden(obj(overlay->base), true);
    overlay->shown = false;
}

/* From the top on (the way back), the new picture shows. */
bool at_top(void* var, lv_anim_exec_xcb_t exec, int32_t value, int32_t top) {
    lv_anim_t* anim = lv_anim_get(var, exec);
    // On the way back the value is below the top again, so the value alone is not enough: 200 of
    // 255 means the old picture while rising and the new one while falling.
    return value >= top || (anim && anim->playback_now);
}

void color_exec(void* var, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(var);
    lv_obj_set_style_bg_opa(overlay->color, static_cast<lv_opa_t>(value), LV_PART_MAIN);
    // At full opacity the colour hides the swap from the old picture to the new one.
    if(at_top(var, color_exec, value, LV_OPA_COVER)) set_hidden(snapshot_obj(overlay), true);
}

// Draws nothing itself: it is a clock beside the mask's own frames that hides the capture after
// in_ms. The preset's timings therefore have to match the moment the mask covers the screen.
void timing_exec(void* var, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(var);
    if(at_top(var, timing_exec, value, timing_max)) set_hidden(snapshot_obj(overlay), true);
}

// Moves the capture and the pressed widget together, so the picture does not jump in height when
// one gives way to the other.
void press_exec(void* var, int32_t value) {
    auto* overlay = static_cast<TransitionOverlay*>(var);
    lv_obj_set_y(snapshot_obj(overlay), value);
    if(overlay->pressed) lv_obj_set_y(obj(overlay->pressed), value);
}

void completed(lv_anim_t* anim) {
    finish(static_cast<TransitionOverlay*>(lv_anim_get_user_data(anim)));
}

// All three have the overlay struct as their target, so LVGL does not remove them along with the
// widgets.
void stop_animations(TransitionOverlay* overlay) {
    lv_anim_delete(overlay, color_exec);
    lv_anim_delete(overlay, timing_exec);
    lv_anim_delete(overlay, press_exec);
}

} // namespace

extern "C" {

TransitionOverlay* transition_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<TransitionOverlay*>(kivo_malloc(sizeof(TransitionOverlay)));
    overlay->base = plain_widget(parent);
    lv_obj_t* base = obj(overlay->base);
    lv_obj_set_size(base, lv_pct(100), lv_pct(100));
    lv_obj_add_flag(base, LV_OBJ_FLAG_IGNORE_LAYOUT);
    // Created first so that the mask and the colour are drawn over it.
    overlay->snapshot = snap_image_alloc(overlay->base);
    overlay->mask = anim_image_alloc(overlay->base);
    overlay->color = plain(base);
    lv_obj_set_size(overlay->color, lv_pct(100), lv_pct(100));
    set_hidden(base, true);
    // pressed, has_preset and shown are left as allocated, which relies on kivo_malloc returning
    // zeroed memory.
    return overlay;
}

void transition_overlay_free(TransitionOverlay* overlay) {
    kivo_check(overlay);
    // Must come first, as the exec functions use both the struct and its widgets.
    stop_animations(overlay);
    widget_free(overlay->base);
    kivo_free(overlay);
}

Widget* transition_overlay_get_base(TransitionOverlay* overlay) {
    kivo_check(overlay);
    return overlay->base;
}

void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget) {
    kivo_check(overlay);
    overlay->pressed = widget;
}

// Prepares only the layer that the type uses. The preset is copied, so the caller's struct may go
// afterwards; the blend mode is not checked until the start.
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset) {
    kivo_check(overlay);
    kivo_check(preset);
    overlay->preset = *preset;
    overlay->has_preset = true;
    if(preset->type == TransitionOverlayTypeColor) {
        Color c = preset->mask.color;
        lv_obj_set_style_bg_color(overlay->color, lv_color_make(c.r, c.g, c.b), LV_PART_MAIN);
    } else if(preset->type == TransitionOverlayTypeMask) {
        kivo_check(preset->mask.anim_path);
        anim_image_set_source(overlay->mask, preset->mask.anim_path);
        anim_image_set_loop(overlay->mask, false);
        // Holds the mask still until transition_overlay_start rewinds and starts it.
        anim_image_stop(overlay->mask);
    } else {
        kivo_crash("Invalid TransitionOverlayType value");
    }
}

// May be called during a running transition, so it first undoes what that one may have left: a
// moving mask, a shifted picture or a hidden capture.
void transition_overlay_show(TransitionOverlay* overlay) {
    kivo_check(overlay);
    stop_animations(overlay);
    anim_image_rewind(overlay->mask);
    anim_image_stop(overlay->mask);
    // An interrupted press can leave up to 3 px of offset, which would otherwise show in the new
    // capture.
    lv_obj_set_pos(snapshot_obj(overlay), 0, 0);
    if(overlay->pressed) lv_obj_set_pos(obj(overlay->pressed), 0, 0);
    set_hidden(snapshot_obj(overlay), false);
    snap_image_capture_display(overlay->snapshot);
    set_hidden(overlay->color, true);
    set_hidden(obj(anim_image_get_base(overlay->mask)), true);
    // Raises the base above siblings added since, which would otherwise cover the capture.
    lv_obj_move_foreground(obj(overlay->base));
    set_hidden(obj(overlay->base), false);
    overlay->shown = true;
}

void transition_overlay_start(TransitionOverlay* overlay) {
    kivo_check(overlay);
    // With no preset the overlay stays shown with its capture, and a later start can still play
    // it.
    if(!overlay->shown || !overlay->has_preset) return;
    const TransitionOverlayPreset& preset = overlay->preset;
    lv_blend_mode_t blend = blend_of(preset.blend_mode);
    if(preset.type == TransitionOverlayTypeColor) {
        lv_obj_set_style_blend_mode(overlay->color, blend, LV_PART_MAIN);
        lv_obj_set_style_bg_opa(overlay->color, LV_OPA_TRANSP, LV_PART_MAIN);
        set_hidden(overlay->color, false);
        // Opacity rises to full in in_ms and falls in out_ms. With 200 and 300 the swap comes at
        // 200 ms and the overlay ends at 500 ms.
        Anim(overlay, color_exec, 0, LV_OPA_COVER, preset.timings.in_ms)
            .playback(preset.timings.out_ms)
            .path(lv_anim_path_ease_in_out)
            .completed(completed, overlay)
            .start();
    } else {
        // A mask takes only multiply or add, whereas the colour layer accepts all three modes.
        if(blend == LV_BLEND_MODE_NORMAL) kivo_crash("Invalid TransitionOverlayBlendMode value");
        Widget* mask = anim_image_get_base(overlay->mask);
        lv_obj_set_style_blend_mode(obj(mask), blend, LV_PART_MAIN);
        set_hidden(obj(mask), false);
        anim_image_rewind(overlay->mask);
        anim_image_start(overlay->mask);
        Anim(overlay, timing_exec, 0, timing_max, preset.timings.in_ms)
            .playback(preset.timings.out_ms)
            .completed(completed, overlay)
            .start();
    }
    if(preset.effect == TransitionOverlayEffectPress) {
        // Runs beside the main animation and has no completion callback: the colour or timing
        // animation alone ends the overlay.
        Anim(overlay, press_exec, 0, press_depth_px, preset.timings.in_ms)
            .playback(preset.timings.in_ms)
            .path(lv_anim_path_ease_in)
            .start();
    }
}

bool transition_overlay_is_shown(TransitionOverlay* overlay) {
    kivo_check(overlay);
    return overlay->shown;
}

} // extern "C"
