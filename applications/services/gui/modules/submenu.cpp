/*
 * Builds a scrolling column of text rows, each with a cursor glyph before its label. A row stores
 * the caller's index, callback and context, and joins the submenu's focus group once its parts
 * exist. Key events reach the group through the widget's input callback, which moves the focus or
 * calls the focused row's callback. The event handlers pass list and row events to the shared list
 * code, which also releases the group.
 */
#include "submenu_i.h"
#include "module_i.h"

#include "gui_list_i.h"

#include <kivo.h>

struct Submenu {
    // Must stay first, since the input callback receives a Widget pointer and casts it back to the
    // submenu.
    Widget widget;
    lv_group_t* group;
};

/* The callback types agree: SubmenuItemCallback is the pick item's callback. */
typedef GuiListPickItem SubmenuItem;

namespace {

void submenu_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    Submenu* submenu = reinterpret_cast<Submenu*>(lv_event_get_current_target_obj(e));
    // The group is passed by address because its lifetime is tied to the list's and the shared
    // handler ends it. The result is not needed, as nothing touches the submenu afterwards.
    gui_list_event(&submenu_class, e, &submenu->group);
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    gui_list_item_event(&submenu_item_class, e);
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    return gui_list_pick_input(reinterpret_cast<Submenu*>(widget)->group, event);
}

void submenu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Submenu* submenu = reinterpret_cast<Submenu*>(obj);
    gui_list_column_init(obj);
    submenu->group = gui_list_group_alloc();
    // Set after the base constructor has run, so this handler is the one that stays in the widget.
    submenu->widget.input_feed_callback = submenu_input;
}

void submenu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    gui_list_row_init(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t submenu_class = {
    .base_class = &widget_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_event,
    .user_data = nullptr,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = 0,
};

const lv_obj_class_t submenu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = 0,
};

// Adds no behaviour to a label; the separate class lets styles address the cursor without touching
// the row's text.
const lv_obj_class_t submenu_cursor_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "submenu-cursor",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

Submenu* submenu_alloc(Widget* parent) {
    return gui_module_create<Submenu>(&submenu_class, parent);
}

void submenu_free(Submenu* submenu) {
    // Rows, cursors and labels are children of this object and go with it.
    lv_obj_delete(&gui_module_checked(submenu)->widget.obj);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &gui_module_checked(submenu)->widget;
}

// Appends a row at the end of the column and of the focus order. The context pointer is stored as
// it is, so what it points to must stay valid for as long as the row can be picked.
void submenu_add_item(
    Submenu* submenu,
    const char* label,
    uint32_t index,
    SubmenuItemCallback callback,
    void* context) {
    gui_module_checked(submenu);
    kivo_check(label);
    lv_obj_t* obj = lv_obj_class_create_obj(&submenu_item_class, &submenu->widget.obj);
    lv_obj_class_init_obj(obj);
    auto* item = reinterpret_cast<SubmenuItem*>(obj);
    item->index = index;
    item->callback = callback;
    item->context = context;

    // Each row has its own cursor label; no single cursor moves between rows. A focus change
    // reaches it as a state carried down from the row.
    lv_obj_t* cursor = lv_obj_class_create_obj(&submenu_cursor_class, obj);
    lv_obj_class_init_obj(cursor);
    lv_label_set_text(cursor, gui_list_arrow_right(obj));

    lv_obj_t* text = lv_label_create(obj);
    lv_label_set_text(text, label);
    // The text fills the width beside the cursor. It keeps LVGL's default wrapping, so a long
    // label makes its row taller.
    lv_obj_set_flex_grow(text, 1);
    // Joining the group can focus the row immediately, so the cursor and text have to be in place
    // by now.
    gui_list_item_add(submenu->group, obj);
}

} // extern "C"
