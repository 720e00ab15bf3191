/*
 * Builds a scrolling column of rows that call back when picked. Each row is a GuiListPickItem
 * holding the caller's index, callback and context, with an icon, a label and optional value and
 * arrow labels as its children. The rows join the menu's focus group in the order they are added.
 * Keys arrive through the widget's input callback and act on that group, so the selected item is
 * simply the group's focused object.
 */
#include "menu_i.h"
#include "module_i.h"

#include "gui_list_i.h"

#include <kivo.h>

struct Menu {
    Widget widget;
    // Holds the rows in the order they were added; its focused object is the selection. It is
    // released through gui_list_event when the list is deleted.
    lv_group_t* group;
};

/* The callback types agree: MenuItemCallback is the pick item's callback. */
typedef GuiListPickItem MenuItem;

namespace {

void menu_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    // The current target is the menu whose handler is running, even if the event began at a child.
    Menu* menu = reinterpret_cast<Menu*>(lv_event_get_current_target_obj(e));
    gui_list_event(&menu_class, e, &menu->group);
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    gui_list_item_event(&menu_item_class, e);
}

bool menu_input(Widget* widget, const InputEvent* event) {
    return gui_list_pick_input(reinterpret_cast<Menu*>(widget)->group, event);
}

void menu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Menu* menu = reinterpret_cast<Menu*>(obj);
    gui_list_column_init(obj);
    menu->group = gui_list_group_alloc();
    // LVGL runs the base class constructors first, so the widget part is already set up when its
    // input callback is replaced here.
    menu->widget.input_feed_callback = menu_input;
}

void menu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    gui_list_row_init(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t menu_class = {
    .base_class = &widget_class,
    .constructor_cb = menu_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_event,
    .user_data = nullptr,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Menu),
    .theme_inheritable = 0,
};

const lv_obj_class_t menu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = menu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_item_event,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = 0,
};

// This class and the two below add no behaviour. They give a row's parts classes of their own, so
// that styles can tell them apart; zero sizes are inherited from the base class.
const lv_obj_class_t menu_icon_class = {
    .base_class = &lv_image_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-icon",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t menu_value_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-value",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t menu_arrow_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "menu-arrow",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

Menu* menu_alloc(Widget* parent) {
    return gui_module_create<Menu>(&menu_class, parent);
}

void menu_free(Menu* menu) {
    // Deletes the rows and their parts too, as they are all children of this object.
    lv_obj_delete(&gui_module_checked(menu)->widget.obj);
}

Widget* menu_get_base(Menu* menu) {
    return &gui_module_checked(menu)->widget;
}

// Appends a row. The index is the caller's own number, passed back to the callback; it need not
// match the row's position or be unique.
void menu_add_item(
    Menu* menu,
    const char* label,
    const char* value,
    const char* icon_path,
    uint32_t index,
    MenuItemCallback callback,
    void* context) {
    gui_module_checked(menu);
    kivo_check(label);
    kivo_check(icon_path);
    lv_obj_t* obj = lv_obj_class_create_obj(&menu_item_class, &menu->widget.obj);
    lv_obj_class_init_obj(obj);
    auto* item = reinterpret_cast<MenuItem*>(obj);
    item->index = index;
    item->callback = callback;
    item->context = context;

    lv_obj_t* icon = lv_obj_class_create_obj(&menu_icon_class, obj);
    lv_obj_class_init_obj(icon);
    lv_image_set_src(icon, icon_path);

    lv_obj_t* text = lv_label_create(obj);
    lv_label_set_long_mode(text, LV_LABEL_LONG_CLIP);
    lv_label_set_text(text, label);
    // The label takes the width left by the other parts, which pushes the value and arrow to the
    // far end. Clipping keeps a long text from wrapping and making the row taller.
    lv_obj_set_flex_grow(text, 1);

    if(value) {
        lv_obj_t* value_text = lv_obj_class_create_obj(&menu_value_class, obj);
        lv_obj_class_init_obj(value_text);
        lv_label_set_long_mode(value_text, LV_LABEL_LONG_CLIP);
        lv_label_set_text(value_text, value);
        // LVGL's flex layout skips hidden objects, so an empty value leaves no gap before the
        // arrow.
        if(value[0] == '\0') lv_obj_add_flag(value_text, LV_OBJ_FLAG_HIDDEN);

        lv_obj_t* arrow = lv_obj_class_create_obj(&menu_arrow_class, obj);
        lv_obj_class_init_obj(arrow);
        lv_label_set_text(arrow, ">");
    }
    // Comes last because the first item added to a group takes focus at once, and the focused
    // state can only be carried to parts that already exist.
    gui_list_item_add(menu->group, obj);
}

uint32_t menu_get_selected_item_index(Menu* menu) {
    auto* item = reinterpret_cast<MenuItem*>(lv_group_get_focused(gui_module_checked(menu)->group));
    // A result of 0 can also mean that the focused item was added with index 0.
    return item ? item->index : 0;
}

// Searches by the caller's index, not by position: with items numbered 10, 20 and 30, passing 20
// focuses the second row. If an index was used twice, the row added first wins.
void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    gui_module_checked(menu);
    for(uint32_t i = 0; i < lv_group_get_obj_count(menu->group); i++) {
        auto* item = reinterpret_cast<MenuItem*>(lv_group_get_obj_by_index(menu->group, i));
        if(item->index == index) {
            lv_group_focus_obj(&item->obj);
            return;
        }
    }
}

} // extern "C"
