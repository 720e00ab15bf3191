/*
 * Draws one timer state as a stack of optional layers in a base 16 px high, chosen by a preset.
 * Setting a preset either swaps the stack at once, or first plays a transition picture while the
 * width of the base is animated and builds the new stack when that ends. Progress reaches the
 * Lottie layer as a short JSON text that overrides a named slot. During a transition there is no
 * progress layer, so progress set then is dropped and has to be set again afterwards.
 */
#include "timer_indicator.h"

#include "vorn_widget_i.h"

#include <anim_image.h>
#include <image.h>
#include <lottie_animation.h>

#include <cstdio>
#include <cstring>

using namespace vorn_widget;

// The progress layer moves along x, from 0 px at progress 0 to 38 px at progress 1.
const TimerIndicatorPreset timer_indicator_preset_work = {
    "/ext/apps_assets/vorn/animations/particles_vorn_41x16.anim",
    "/ext/apps_assets/vorn/lottie/progress_vorn_41x16.json",
    TimerIndicatorProgressDirectionHorizontal,
    0,
    38,
    "/ext/apps_assets/vorn/images/indicator_vorn_41x16.bin",
};

// The progress layer moves along y, from 0 to 22 px, so progress 0.25 gives 5.5 px.
const TimerIndicatorPreset timer_indicator_preset_rest = {
    "/ext/apps_assets/vorn/animations/particles_rest_41x16.anim",
    "/ext/apps_assets/vorn/lottie/progress_rest_41x16.json",
    TimerIndicatorProgressDirectionVertical,
    0,
    22,
    "/ext/apps_assets/vorn/images/indicator_rest_41x16.bin",
};

// Without a Lottie path no progress layer is made, so timer_indicator_set_progress returns early
// and the direction and offsets here go unused.
const TimerIndicatorPreset timer_indicator_preset_infinite = {
    "/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim",
    nullptr,
    TimerIndicatorProgressDirectionHorizontal,
    0,
    0,
    nullptr,
};

// The base narrows from 70 to 39 px in 666 ms, after which the new layers decide its width.
const TimerIndicatorTransition timer_indicator_transition_from_infinite = {
    "/ext/apps_assets/vorn/animations/indicator_vorn_transition_72x16.anim",
    666,
    70,
    39,
};

struct TimerIndicator {
    Widget* base;
    AnimImage* background;
    LottieAnimation* progress;
    Image* foreground;
    AnimImage* transition_anim;
    // A copy of the struct only: the path strings still belong to whoever supplied the preset.
    TimerIndicatorPreset preset;
    // Set only for the length of a transition. The pointer is borrowed, so the preset must live
    // until the transition ends.
    const TimerIndicatorPreset* pending;
    char slot_text[TIMER_INDICATOR_SLOT_TEXT_SIZE];
};

namespace {

constexpr int32_t indicator_height = 16;

// Skips layers that do not exist and clears each pointer afterwards, so a repeated call frees
// nothing twice and timer_indicator_set_progress can tell that its layer is gone.
void drop_layers(TimerIndicator* indicator) {
    if(indicator->background) anim_image_free(indicator->background);
    if(indicator->progress) lottie_animation_free(indicator->progress);
    if(indicator->foreground) image_free(indicator->foreground);
    if(indicator->transition_anim) anim_image_free(indicator->transition_anim);
    indicator->background = nullptr;
    indicator->progress = nullptr;
    indicator->foreground = nullptr;
    indicator->transition_anim = nullptr;
}

// LVGL draws later children over earlier ones, so the order of creation is the stacking order. The
// old pointers are overwritten without being freed, so drop_layers has to come first.
void create_layers(TimerIndicator* indicator, const TimerIndicatorPreset* preset) {
    indicator->preset = *preset;
    if(preset->anim_path) {
        indicator->background = anim_image_alloc(indicator->base);
        anim_image_set_source(indicator->background, preset->anim_path);
    }
    if(preset->lottie_path) {
        indicator->progress = lottie_animation_alloc(indicator->base);
        lottie_animation_set_source(indicator->progress, preset->lottie_path);
    }
    if(preset->image_path) {
        indicator->foreground = image_alloc(indicator->base);
        image_set_source(indicator->foreground, preset->image_path);
    }
}

void width_exec(void* var, int32_t value) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), value);
}

// Runs when the width animation reaches its end. The transition picture is dropped before the
// pending preset is built, and the base then goes from its fixed end width back to fitting its
// content.
void transition_completed(lv_anim_t* anim) {
    auto* indicator = static_cast<TimerIndicator*>(lv_anim_get_user_data(anim));
    drop_layers(indicator);
    if(indicator->pending) create_layers(indicator, indicator->pending);
    indicator->pending = nullptr;
    lv_obj_set_width(obj(indicator->base), LV_SIZE_CONTENT);
}

} // namespace

extern "C" {

// The layer pointers are not set here, yet the first drop_layers tests them, so this relies on
// kivo_malloc returning zeroed memory.
TimerIndicator* timer_indicator_alloc(Widget* parent) {
    auto* indicator = static_cast<TimerIndicator*>(kivo_malloc(sizeof(TimerIndicator)));
    indicator->base = plain_widget(parent);
    lv_obj_set_size(obj(indicator->base), LV_SIZE_CONTENT, indicator_height);
    lv_obj_set_style_clip_corner(obj(indicator->base), true, LV_PART_MAIN);
    return indicator;
}

void timer_indicator_free(TimerIndicator* indicator) {
    kivo_check(indicator);
    // The animation's completion callback uses the indicator, so it must be stopped before the
    // layers and the struct go.
    lv_anim_delete(obj(indicator->base), width_exec);
    drop_layers(indicator);
    widget_free(indicator->base);
    kivo_free(indicator);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    kivo_check(indicator);
    return indicator->base;
}

void timer_indicator_set_preset(
    TimerIndicator* indicator,
    const TimerIndicatorPreset* preset,
    const TimerIndicatorTransition* transition) {
    kivo_check(indicator);
    kivo_check(preset);
    lv_obj_t* base = obj(indicator->base);
    // Ends a transition still under way. Left running, it would complete later and drop the layers
    // about to be built.
    lv_anim_delete(base, width_exec);
    drop_layers(indicator);
    // Forgets the last text, so the new layer gets its first progress even when the text would be
    // the same as before.
    indicator->slot_text[0] = '\0';
    if(!transition) {
        indicator->pending = nullptr;
        lv_obj_set_width(base, LV_SIZE_CONTENT);
        create_layers(indicator, preset);
        return;
    }
    indicator->preset = {};
    indicator->pending = preset;
    indicator->transition_anim = anim_image_alloc(indicator->base);
    anim_image_set_source(indicator->transition_anim, transition->anim_path);
    anim_image_set_loop(indicator->transition_anim, false);
    lv_obj_set_width(base, transition->start_width_px);
    // The end of this animation, not of the picture, triggers the swap, so duration_ms should
    // cover the picture's playing time.
    Anim(base, width_exec, transition->start_width_px, transition->end_width_px, transition->duration_ms)
        .bezier(307, 0, 307, 1024)
        .completed(transition_completed, indicator)
        .start();
}

// Writes the offset as the first (x) number of "hor_offset" or the second (y) number of
// "ver_offset", with two decimals. A horizontal 19 px gives 19.00 and 0.00; a vertical 5.5 px
// gives 0.00 and 5.50. Output longer than size is cut by snprintf.
void timer_indicator_format_slot(
    char* buffer,
    size_t size,
    TimerIndicatorProgressDirection direction,
    float offset_px) {
    kivo_check(buffer);
    double offset = offset_px;
    switch(direction) {
    case TimerIndicatorProgressDirectionHorizontal:
        snprintf(buffer, size, "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", "hor_offset", offset, 0.0);
        break;
    case TimerIndicatorProgressDirectionVertical:
        snprintf(buffer, size, "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}", "ver_offset", 0.0, offset);
        break;
    default:
        kivo_crash("Invalid TimerIndicatorProgressDirection value");
    }
}

void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    kivo_check(indicator);
    if(!indicator->progress) return;
    const TimerIndicatorPreset& preset = indicator->preset;
    if(preset.direction > TimerIndicatorProgressDirectionVertical) {
        kivo_crash("Invalid TimerIndicatorProgressDirection value");
    }
    // Linear between the two offsets: 0 to 38 px at progress 0.5 gives 19 px. The uint8_t offsets
    // are subtracted as int, so an end below the start gives a negative span instead of wrapping
    // round.
    float offset = static_cast<float>(preset.start_offset_px) +
                   static_cast<float>(preset.end_offset_px - preset.start_offset_px) * progress;
    char text[TIMER_INDICATOR_SLOT_TEXT_SIZE];
    timer_indicator_format_slot(text, sizeof(text), preset.direction, offset);
    // The same value again changes nothing: the layer is not rendered anew.
    if(strcmp(text, indicator->slot_text) == 0) return;
    // Texts are compared after rounding to 0.01 px, so 0.5 and 0.5001 of 38 px both read 19.00 and
    // only the first is sent.
    memcpy(indicator->slot_text, text, sizeof(text));
    lottie_animation_override_slot(indicator->progress, indicator->slot_text);
}

void timer_indicator_enable_animations(TimerIndicator* indicator) {
    kivo_check(indicator);
}

const char* timer_indicator_get_slot_text(TimerIndicator* indicator) {
    kivo_check(indicator);
    return indicator->slot_text;
}

} // extern "C"
