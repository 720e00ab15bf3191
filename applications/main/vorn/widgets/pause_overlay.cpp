/*
 * Freezes what the display shows, blurs and dims it, and lays a pulsing icon and the word PAUSED
 * on top. Allocation builds the whole tree once and leaves it hidden; pause_overlay_show then
 * captures, runs animations and toggles visibility. Showing acts at once, but hiding fades the
 * base and sets the hidden flag only when the fade ends, so a new show first cancels whatever an
 * earlier call left running.
 */
#include "pause_overlay.h"

#include "vorn_widget_i.h"

#include <anim_image.h>
#include <image.h>
#include <snap_image.h>

using namespace vorn_widget;

struct PauseOverlay {
    Widget* base;
    SnapImage* snapshot;
    AnimImage* anim;
    Widget* row;
    Image* icon;
    lv_obj_t* text;
};

namespace {

void row_y_exec(void* var, int32_t value) {
    lv_obj_align(static_cast<lv_obj_t*>(var), LV_ALIGN_CENTER, 0, value);
}

void row_shown(lv_anim_t* anim) {
    set_hidden(static_cast<lv_obj_t*>(anim->var), false);
}

// Runs at the end of the fade-out. The hidden flag takes over from the zero opacity, which goes
// back to full so the base isn't left transparent.
void hide_completed(lv_anim_t* anim) {
    auto* base = static_cast<lv_obj_t*>(anim->var);
    set_hidden(base, true);
    lv_obj_set_style_opa(base, LV_OPA_COVER, LV_PART_MAIN);
}

// lv_anim_delete doesn't run the completed callback, so a cancelled fade-out can't hide an overlay
// that has just been shown again.
void stop_animations(PauseOverlay* overlay) {
    lv_anim_delete(obj(image_get_base(overlay->icon)), opa_exec);
    lv_anim_delete(obj(overlay->row), row_y_exec);
    lv_anim_delete(obj(overlay->base), opa_exec);
}

} // namespace

extern "C" {

PauseOverlay* pause_overlay_alloc(Widget* parent) {
    auto* overlay = static_cast<PauseOverlay*>(kivo_malloc(sizeof(PauseOverlay)));
    overlay->base = plain_widget(parent);
    lv_obj_t* base = obj(overlay->base);
    lv_obj_set_size(base, lv_pct(100), lv_pct(100));
    // Outside the parent's layout, the base covers the parent instead of taking a slot beside its
    // other children.
    lv_obj_add_flag(base, LV_OBJ_FLAG_IGNORE_LAYOUT);

    overlay->snapshot = snap_image_alloc(overlay->base);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectBlur, 255);
    snap_image_set_effect(overlay->snapshot, SnapImageEffectDim, 160);

    overlay->anim = anim_image_alloc(overlay->base);
    anim_image_set_source(overlay->anim, "/ext/apps_assets/vorn/animations/transition_pause_72x16.anim");
    anim_image_set_loop(overlay->anim, false);
    anim_image_stop(overlay->anim);
    // Colours are added to what lies below, so black pixels of the animation leave the snapshot
    // unchanged.
    lv_obj_set_style_blend_mode(obj(anim_image_get_base(overlay->anim)), LV_BLEND_MODE_ADDITIVE, LV_PART_MAIN);

    overlay->row = flex_widget(overlay->base, LV_FLEX_FLOW_ROW, 4);
    lv_obj_set_flex_align(obj(overlay->row), LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(obj(overlay->row), LV_ALIGN_CENTER, 0, -1);
    overlay->icon = image_alloc(overlay->row);
    image_set_source(overlay->icon, "/ext/apps_assets/vorn/images/pause_5x5.bin");
    overlay->text = text(obj(overlay->row), "PAUSED", nullptr, lv_color_white());
    set_hidden(base, true);
    return overlay;
}

void pause_overlay_free(PauseOverlay* overlay) {
    kivo_check(overlay);
    stop_animations(overlay);
    widget_free(overlay->base);
    kivo_free(overlay);
}

Widget* pause_overlay_get_base(PauseOverlay* overlay) {
    kivo_check(overlay);
    return overlay->base;
}

void pause_overlay_show(PauseOverlay* overlay, bool show) {
    kivo_check(overlay);
    lv_obj_t* base = obj(overlay->base);
    lv_obj_t* icon = obj(image_get_base(overlay->icon));
    lv_obj_t* row = obj(overlay->row);
    if(!show) {
        lv_anim_delete(icon, opa_exec);
        lv_obj_set_style_opa(icon, LV_OPA_COVER, LV_PART_MAIN);
        if(lv_obj_has_flag(base, LV_OBJ_FLAG_HIDDEN)) return;
        Anim(base, opa_exec, LV_OPA_COVER, LV_OPA_TRANSP, 200)
            .path(lv_anim_path_ease_in_out)
            .completed(hide_completed, overlay)
            .start();
        return;
    }
    stop_animations(overlay);
    // A cancelled fade-out can leave the base half transparent.
    lv_obj_set_style_opa(base, LV_OPA_COVER, LV_PART_MAIN);
    // The snapshot must not capture itself: hidden while the display is copied.
    set_hidden(base, true);
    snap_image_capture_display(overlay->snapshot);
    lv_obj_set_style_opa(icon, LV_OPA_COVER, LV_PART_MAIN);
    // The icon stays lit for 416 ms, then fades out and back in 666 ms each way, so one pulse
    // lasts 1332 ms.
    Anim(icon, opa_exec, LV_OPA_COVER, LV_OPA_TRANSP, 666)
        .playback(666)
        .path(lv_anim_path_ease_in_out)
        .repeat(LV_ANIM_REPEAT_INFINITE)
        .delay(416)
        .start();
    anim_image_rewind(overlay->anim);
    anim_image_start(overlay->anim);
    lv_obj_move_foreground(base);
    set_hidden(base, false);
    // The row stays hidden through the 83 ms delay; row_shown reveals it as it starts to move from
    // 4 pixels above centre to 1.
    set_hidden(row, true);
    row_y_exec(row, -4);
    Anim(row, row_y_exec, -4, -1, 333).delay(83).bezier(614, 0, 307, 3072).started(row_shown).start();
}

} // extern "C"
