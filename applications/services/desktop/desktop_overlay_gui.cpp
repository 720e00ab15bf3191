/*
 * Draws the desktop's transition with two widgets on the front display's system layer: a black one
 * whose opacity LVGL animates, and an animated mask multiplied with the picture below. The build
 * call creates both, and the other calls of the view table rely on it having run. A transition is
 * a fade in, then a fade hide and, if asked for, a mask wipe, whose completion callback hides the
 * mask again. Each view call takes the GUI lock itself.
 */
#include "desktop_overlay_gui.h"

#include <anim_image.h>
#include <kivo.h>
#include <lvgl.h>
#include <widget_i.h>

#define TAG "DesktopOverlay"

struct DesktopOverlayGui {
    Gui* gui;
    Widget* fade_out_widget;
    AnimImage* mask_anim_image;
    /* The card may come after the desktop: a mask that failed to load is tried again at the next hide. */
    bool mask_loaded;
};

namespace {

// Also serves as a key: lv_anim_delete finds the running fade by the pair of object and this
// function.
void desktop_overlay_gui_set_opacity(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

void desktop_overlay_gui_mask_completed(AnimImage* anim_image, void* context) {
    KIVO_UNUSED(context);
    // Runs in the toolkit's timer, with the lock already held.
    widget_set_visible(anim_image_get_base(anim_image), false);
}

// Call under the GUI lock. Once loading has succeeded, later calls return true without touching
// the animation.
bool desktop_overlay_gui_load_mask(DesktopOverlayGui* overlay_gui) {
    if(!overlay_gui->mask_loaded) {
        overlay_gui->mask_loaded =
            anim_image_set_source(overlay_gui->mask_anim_image, DESKTOP_OVERLAY_MASK_ANIMATION_PATH);
        // Loading starts playing; it waits stopped until a hide.
        anim_image_stop(overlay_gui->mask_anim_image);
    }
    return overlay_gui->mask_loaded;
}

void desktop_overlay_gui_build(void* context) {
    auto* overlay_gui = static_cast<DesktopOverlayGui*>(context);
    Gui* gui = overlay_gui->gui;
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    lv_obj_t* root_obj = widget_get_obj(root);
    lv_display_t* display = lv_obj_get_display(root_obj);

    Widget* fade = widget_alloc(root);
    // Outside the root's layout, so the position and full-display size set below hold.
    widget_set_ignore_layout(fade, true);
    widget_set_pos(fade, 0, 0);
    widget_set_size(
        fade, lv_display_get_horizontal_resolution(display), lv_display_get_vertical_resolution(display));
    widget_set_background_color(fade, Color{0, 0, 0, 0});
    widget_set_visible(fade, false);
    overlay_gui->fade_out_widget = fade;

    AnimImage* mask = anim_image_alloc(root);
    Widget* mask_base = anim_image_get_base(mask);
    widget_set_ignore_layout(mask_base, true);
    widget_set_pos(mask_base, 0, 0);
    // Multiplying leaves the picture as it is under white mask pixels and turns it black under
    // black ones.
    widget_set_blend_mode(mask_base, WidgetBlendModeMultiply);
    anim_image_set_completed_callback(mask, desktop_overlay_gui_mask_completed, overlay_gui);
    widget_set_visible(mask_base, false);
    overlay_gui->mask_anim_image = mask;
    desktop_overlay_gui_load_mask(overlay_gui);
    gui_unlock(gui);
}

void desktop_overlay_gui_fade_in(void* context, uint32_t duration_ms) {
    auto* overlay_gui = static_cast<DesktopOverlayGui*>(context);
    gui_lock(overlay_gui->gui);
    lv_obj_t* fade = widget_get_obj(overlay_gui->fade_out_widget);
    // Ends a fade still running, which would otherwise write the opacity alongside the new one.
    lv_anim_delete(fade, desktop_overlay_gui_set_opacity);
    // A mask still wiping from the last switch gives way to the new fade.
    anim_image_stop(overlay_gui->mask_anim_image);
    widget_set_visible(anim_image_get_base(overlay_gui->mask_anim_image), false);
    // Transparent before visible, so opacity left by an earlier fade is not shown for a moment.
    desktop_overlay_gui_set_opacity(fade, LV_OPA_TRANSP);
    widget_set_visible(overlay_gui->fade_out_widget, true);
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, fade);
    lv_anim_set_exec_cb(&anim, desktop_overlay_gui_set_opacity);
    lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
    lv_anim_set_duration(&anim, duration_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
    // LVGL copies the descriptor, so the local variable may go out of scope.
    lv_anim_start(&anim);
    gui_unlock(overlay_gui->gui);
}

void desktop_overlay_gui_fade_hide(void* context) {
    auto* overlay_gui = static_cast<DesktopOverlayGui*>(context);
    gui_lock(overlay_gui->gui);
    // The animation goes before the widget is hidden, so an unfinished fade does not keep changing
    // it.
    lv_anim_delete(widget_get_obj(overlay_gui->fade_out_widget), desktop_overlay_gui_set_opacity);
    widget_set_visible(overlay_gui->fade_out_widget, false);
    gui_unlock(overlay_gui->gui);
}

void desktop_overlay_gui_mask_play(void* context, uint32_t first_frame, uint32_t last_frame) {
    auto* overlay_gui = static_cast<DesktopOverlayGui*>(context);
    gui_lock(overlay_gui->gui);
    // desktop_overlay_hide has already hidden the black widget by now, so without a mask the new
    // application simply appears.
    if(desktop_overlay_gui_load_mask(overlay_gui)) {
        widget_set_visible(anim_image_get_base(overlay_gui->mask_anim_image), true);
        anim_image_set_range(overlay_gui->mask_anim_image, first_frame, last_frame, false, false);
    } else {
        KIVO_LOG_W(TAG, "No mask animation: the transition ends without it");
    }
    gui_unlock(overlay_gui->gui);
}

} // namespace

extern "C" {

// Filled by position, so the order must follow the members of DesktopOverlayView.
const DesktopOverlayView desktop_overlay_gui_view = {
    desktop_overlay_gui_build,
    desktop_overlay_gui_fade_in,
    desktop_overlay_gui_fade_hide,
    desktop_overlay_gui_mask_play,
};

// Both widget pointers stay null until build runs; desktop_overlay_gui_free uses that to tell
// whether there are widgets to delete.
DesktopOverlayGui* desktop_overlay_gui_alloc(Gui* gui) {
    kivo_check(gui);
    auto* overlay_gui = static_cast<DesktopOverlayGui*>(kivo_malloc(sizeof(DesktopOverlayGui)));
    overlay_gui->gui = gui;
    overlay_gui->fade_out_widget = nullptr;
    overlay_gui->mask_anim_image = nullptr;
    overlay_gui->mask_loaded = false;
    return overlay_gui;
}

void desktop_overlay_gui_free(DesktopOverlayGui* overlay_gui) {
    kivo_check(overlay_gui);
    if(overlay_gui->fade_out_widget) {
        gui_lock(overlay_gui->gui);
        // The fade animation points at the widget's object, so it is deleted before the widget is
        // freed.
        lv_anim_delete(widget_get_obj(overlay_gui->fade_out_widget), desktop_overlay_gui_set_opacity);
        widget_free(overlay_gui->fade_out_widget);
        anim_image_free(overlay_gui->mask_anim_image);
        gui_unlock(overlay_gui->gui);
    }
    kivo_free(overlay_gui);
}

// Null until the view's build call has run.
Widget* desktop_overlay_gui_get_fade_out_widget(DesktopOverlayGui* overlay_gui) {
    return overlay_gui->fade_out_widget;
}

AnimImage* desktop_overlay_gui_get_mask_anim_image(DesktopOverlayGui* overlay_gui) {
    return overlay_gui->mask_anim_image;
}

} // extern "C"
