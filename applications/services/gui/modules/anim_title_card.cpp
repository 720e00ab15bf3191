/*
 * Shows an animated icon and a title in a row, with a wave animation behind them that shifts the
 * row as it plays. The wave's frame callback sets the shift and names the next frame at which it
 * wants to run; the completed callback hides the wave and puts the row back. Both animations are
 * stopped right after loading, so nothing moves until one of the run functions sets a range.
 */
#include "anim_title_card.h"

#include "anim_image.h"
#include "module_i.h"
#include "title_card_i.h"
#include "wave_invitation.h"

// The widget must stay first for the casts between object and card. The animations and the label
// are child objects, which the toolkit deletes with the card, so the class has no destructor.
struct AnimTitleCard {
    Widget widget;
    AnimImage* wave;
    AnimImage* icon;
    lv_obj_t* label;
    // The wave frame of the next shift, kept between calls because wave_invitation_step starts
    // from it.
    uint32_t next_step_frame;
};

namespace {

// The offset is absolute and does not add up over calls, so 0 restores the row. A translation
// leaves the layout as it is.
void anim_title_card_nudge(AnimTitleCard* card, int32_t offset) {
    lv_obj_set_style_translate_y(widget_get_obj(anim_image_get_base(card->icon)), offset, LV_PART_MAIN);
    lv_obj_set_style_translate_y(card->label, offset, LV_PART_MAIN);
}

uint32_t anim_title_card_wave_frame(AnimImage* wave, void* context) {
    (void)wave;
    auto* card = static_cast<AnimTitleCard*>(context);
    int32_t offset = 0;
    card->next_step_frame = wave_invitation_step(card->next_step_frame, &offset);
    anim_title_card_nudge(card, offset);
    // The wave stores this as the frame of its next call, which keeps the chain going.
    return card->next_step_frame;
}

void anim_title_card_wave_completed(AnimImage* wave, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    widget_set_visible(anim_image_get_base(wave), false);
    // The last step may have left an offset behind.
    anim_title_card_nudge(card, 0);
}

void anim_title_card_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* card = reinterpret_cast<AnimTitleCard*>(obj);
    title_card_make_row(obj);
    // First child: drawn behind the row, added onto whatever lies under it.
    card->wave = anim_image_alloc(&card->widget);
    Widget* wave = anim_image_get_base(card->wave);
    widget_set_ignore_layout(wave, true);
    widget_set_align(wave, AlignCenter);
    widget_set_blend_mode(wave, WidgetBlendModeAdditive);
    widget_set_visible(wave, false);
    anim_image_set_source(card->wave, WAVE_INVITATION_ANIM_PATH);
    // Loading starts a loop at once, so it is stopped here. If the file did not load, this does
    // nothing.
    anim_image_stop(card->wave);
    anim_image_set_completed_callback(card->wave, anim_title_card_wave_completed, card);

    card->icon = anim_image_alloc(&card->widget);
    card->label = title_card_label_create(obj);
}

AnimTitleCard* anim_title_card_checked(AnimTitleCard* card) {
    return gui_module_checked(card);
}

} // namespace

extern "C" {

const lv_obj_class_t anim_title_card_class = {
    .base_class = &widget_class,
    .constructor_cb = anim_title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(AnimTitleCard),
    .theme_inheritable = 0,
};

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    return gui_module_create<AnimTitleCard>(&anim_title_card_class, parent);
}

void anim_title_card_free(AnimTitleCard* card) {
    lv_obj_delete(widget_get_obj(&anim_title_card_checked(card)->widget));
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return &anim_title_card_checked(card)->widget;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* path) {
    AnimImage* icon = anim_title_card_checked(card)->icon;
    anim_image_set_source(icon, path);
    // Loading has already shown the first frame, which stays on screen as a still picture.
    anim_image_stop(icon);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* text) {
    kivo_check(text);
    lv_label_set_text(anim_title_card_checked(card)->label, text);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop) {
    // Plays once and rests on the last frame of the range. A stop below start fails the check in
    // anim_image_set_range; one past the end is clamped.
    anim_image_set_range(anim_title_card_checked(card)->icon, start, stop, false, false);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    anim_title_card_checked(card);
    // Without its file the wave would stay on screen as the load-error icon.
    if(anim_image_get_frame_count(card->wave) == 0) return;
    card->next_step_frame = WAVE_INVITATION_FIRST_STEP_FRAME;
    // Clears the shift left by a run that is being restarted before its end.
    anim_title_card_nudge(card, 0);
    // Set anew for each run, because the last one moved the index on, and before the range, which
    // plays frame 0 within the call.
    anim_image_set_frame_callback(card->wave, WAVE_INVITATION_FIRST_STEP_FRAME, anim_title_card_wave_frame, card);
    widget_set_visible(anim_image_get_base(card->wave), true);
    // The end is clamped to the wave's last frame. Without looping the completed callback runs,
    // and that is what hides the wave again.
    anim_image_set_range(card->wave, 0, UINT32_MAX, false, false);
}

} // extern "C"
