/*
 * Lays out an icon and a label side by side, centred in the card. The card's constructor makes the
 * row and both children, so the setters can be used right after title_card_alloc.
 * title_card_make_row and title_card_label_create work on plain LVGL objects and use nothing of
 * TitleCard, which lets another card type share them.
 */
#include "title_card.h"

#include "image.h"
#include "module_i.h"
#include "title_card_i.h"

struct TitleCard {
    Widget widget;
    Image* icon;
    lv_obj_t* label;
};

extern "C" {

const lv_obj_class_t title_card_label_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0, // a plain label
    .theme_inheritable = 0,
};

} // extern "C"

void title_card_make_row(lv_obj_t* card) {
    lv_obj_remove_flag(card, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(card, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(card, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
}

lv_obj_t* title_card_label_create(lv_obj_t* card) {
    lv_obj_t* label = lv_obj_class_create_obj(&title_card_label_class, card);
    lv_obj_class_init_obj(label);
    // LVGL gives a new label placeholder text; clearing it shows nothing until a title is set.
    lv_label_set_text(label, "");
    // A local style wins over the styles a theme adds to the label.
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    return label;
}

namespace {

void title_card_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* card = reinterpret_cast<TitleCard*>(obj);
    title_card_make_row(obj);
    // Created before the label, because the row places children in creation order. LVGL has
    // already run the base class constructor, so the widget can serve as a parent here.
    card->icon = image_alloc(&card->widget);
    card->label = title_card_label_create(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t title_card_class = {
    .base_class = &widget_class,
    .constructor_cb = title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(TitleCard),
    .theme_inheritable = 0,
};

TitleCard* title_card_alloc(Widget* parent) {
    return gui_module_create<TitleCard>(&title_card_class, parent);
}

void title_card_free(TitleCard* card) {
    lv_obj_delete(widget_get_obj(&gui_module_checked(card)->widget));
}

Widget* title_card_get_base(TitleCard* card) {
    return &gui_module_checked(card)->widget;
}

void title_card_set_icon(TitleCard* card, const char* path) {
    image_set_source(gui_module_checked(card)->icon, path);
}

void title_card_set_title(TitleCard* card, const char* text) {
    // An empty title is accepted; null stops the system.
    kivo_check(text);
    lv_label_set_text(gui_module_checked(card)->label, text);
}

} // extern "C"
