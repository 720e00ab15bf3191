/*
 * Builds a widget with a text and two selectable options, and reports the index of the chosen one.
 * The constructor creates the parts and puts both options into a focus group; key events then
 * either move the focus in that group or pass the focused option's index to the callback. The
 * shared list helpers do the focus handling and delete the group when the dialog is deleted.
 * Texts, colours and callback can be set in any order after allocation.
 */
#include "dialog_i.h"
#include "module_i.h"

#include "gui_list_i.h"

#include <kivo.h>

#define DIALOG_OPTION_COUNT 2

// The object comes first, so LVGL can treat the whole struct as its object and the focused object
// can be compared with &option->obj. The cursor and label are its children and are deleted with
// it.
typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
} DialogOption;

struct Dialog {
    Widget widget;
    lv_obj_t* text;
    lv_obj_t* options_column;
    DialogOption* options[DIALOG_OPTION_COUNT];
    // Owned by the dialog, though LVGL does not tie it to the object tree; dialog_event hands it
    // to gui_list_event for deletion.
    lv_group_t* group;
    DialogCallback callback;
    void* context;
};

namespace {

lv_obj_t* dialog_part_alloc(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Returns true when the event is consumed. Only short presses count, so the other event types of
// the same key press are left for others to handle.
bool dialog_input(Widget* widget, const InputEvent* event) {
    Dialog* dialog = reinterpret_cast<Dialog*>(widget);
    if(event->type != InputTypeShort) return false;
    if(gui_list_focus_key(dialog->group, event)) return true;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    lv_obj_t* focused = lv_group_get_focused(dialog->group);
    for(uint32_t i = 0; i < DIALOG_OPTION_COUNT; i++) {
        // A null focus matches no option, and without a callback nothing is reported.
        if(focused == &dialog->options[i]->obj && dialog->callback) dialog->callback(dialog->context, i);
    }
    // Ok and Start are consumed even when no callback was called.
    return true;
}

void dialog_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Dialog* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Must exist before the options are created, as each is added to it below.
    dialog->group = gui_list_group_alloc();
    dialog->text = dialog_part_alloc(&dialog_text_class, obj);
    lv_label_set_text(dialog->text, "");

    // Beside the text on a row, below it in a column: the options take the space left.
    dialog->options_column = lv_obj_create(obj);
    lv_obj_remove_flag(dialog->options_column, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(dialog->options_column, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_flex_grow(dialog->options_column, 1);
    lv_obj_set_flex_flow(dialog->options_column, LV_FLEX_FLOW_COLUMN);
    for(auto& option : dialog->options) {
        option = reinterpret_cast<DialogOption*>(dialog_part_alloc(&dialog_option_class, dialog->options_column));
        option->cursor = dialog_part_alloc(&dialog_cursor_class, &option->obj);
        lv_label_set_text(option->cursor, "▶");
        option->label = lv_label_create(&option->obj);
        // The label grows to the width the cursor leaves on the row, and a longer text scrolls
        // back and forth inside it.
        lv_label_set_long_mode(option->label, LV_LABEL_LONG_SCROLL);
        lv_label_set_text(option->label, "");
        lv_obj_set_flex_grow(option->label, 1);
        // Added only after its children exist: LVGL focuses the first object added to a group at
        // once, and the focus event copies the state to the children present at that moment.
        // Option 0 therefore starts focused.
        gui_list_item_add(dialog->group, &option->obj);
    }
    dialog->widget.input_feed_callback = dialog_input;
}

// The helper passes the event on to the base class, so it must be given this class and not the
// object's own. Nothing may touch the dialog after the call, since a handler could have deleted
// it.
void dialog_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    Dialog* dialog = reinterpret_cast<Dialog*>(lv_event_get_current_target_obj(e));
    gui_list_event(&dialog_class, e, &dialog->group);
}

void dialog_option_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    gui_list_row_init(obj);
}

void dialog_option_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    gui_list_item_event(&dialog_option_class, e);
}

// Null hides the option, and LVGL passes over hidden objects when the focus moves. An empty string
// is different: the option stays visible and can be chosen.
void dialog_set_option_text(DialogOption* option, const char* text) {
    lv_label_set_text(option->label, text ? text : "");
    if(text) {
        lv_obj_remove_flag(&option->obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(&option->obj, LV_OBJ_FLAG_HIDDEN);
    }
}

// Set on the row only: text colour and opacity are inherited in LVGL, so the cursor and label
// follow unless they have a style of their own. The selector limits both to the focused state.
void dialog_set_option_color(DialogOption* option, Color color) {
    lv_obj_set_style_text_color(&option->obj, gui_module_color(color), LV_STATE_FOCUSED);
    lv_obj_set_style_text_opa(&option->obj, color.a, LV_STATE_FOCUSED);
}

} // namespace

extern "C" {

// There is no destructor because the group has to go earlier, at the delete event, while the
// options still exist.
const lv_obj_class_t dialog_class = {
    .base_class = &widget_class,
    .constructor_cb = dialog_constructor,
    .destructor_cb = nullptr,
    .event_cb = dialog_event,
    .user_data = nullptr,
    .name = "widget-dialog",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Dialog),
    .theme_inheritable = 0,
};

// An instance size of 0 makes LVGL use the base class's size, so this is a plain label under a
// class of its own.
const lv_obj_class_t dialog_text_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "dialog-text",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t dialog_option_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = dialog_option_constructor,
    .destructor_cb = nullptr,
    .event_cb = dialog_option_event,
    .user_data = nullptr,
    .name = "dialog-option",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(DialogOption),
    .theme_inheritable = 0,
};

// Zero width and height are not a size of nothing: LVGL takes zero defaults from the base class,
// here the label's.
const lv_obj_class_t dialog_cursor_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "dialog-cursor",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

Dialog* dialog_alloc(Widget* parent) {
    return gui_module_create<Dialog>(&dialog_class, parent);
}

// Deleting the root object takes the text and options with it, and its delete event releases the
// group.
void dialog_free(Dialog* dialog) {
    lv_obj_delete(&gui_module_checked(dialog)->widget.obj);
}

Widget* dialog_get_base(Dialog* dialog) {
    return &gui_module_checked(dialog)->widget;
}

void dialog_set_text(Dialog* dialog, const char* text) {
    // LVGL treats a null label text as a request to refresh the current one, so null is refused
    // here.
    kivo_check(text);
    lv_label_set_text(gui_module_checked(dialog)->text, text);
}

void dialog_set_options(Dialog* dialog, const char* text0, const char* text1) {
    // The check must come before the first access to dialog->options.
    gui_module_checked(dialog);
    dialog_set_option_text(dialog->options[0], text0);
    dialog_set_option_text(dialog->options[1], text1);
}

void dialog_set_option_colors(Dialog* dialog, Color color0, Color color1) {
    gui_module_checked(dialog);
    dialog_set_option_color(dialog->options[0], color0);
    dialog_set_option_color(dialog->options[1], color1);
}

// Replaces the earlier callback and context together; a null callback turns reporting off.
void dialog_set_calback(Dialog* dialog, DialogCallback callback, void* context) {
    gui_module_checked(dialog);
    dialog->callback = callback;
    dialog->context = context;
}

} // extern "C"
