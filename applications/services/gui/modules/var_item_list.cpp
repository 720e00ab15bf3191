/*
 * Builds a list of settings rows, each with a label and an editor showing a value between two
 * arrows. Spinboxes, timeboxes, selectors and switches all store one integer with a minimum,
 * maximum and step; the type only decides how that integer is turned into text. Input has two
 * modes: while browsing, keys move the focus, and Ok or Start begins editing the focused row;
 * while editing, Up and Down step its value and report each change to its callback. Adding a row
 * checks the arguments, creates the objects, fills in type-specific data, then draws the text and
 * joins the focus group, in that order.
 */
#include "var_item_list_i.h"
#include "module_i.h"

#include "gui_list_i.h"

#include <kivo.h>

// The value part of a row. The value stays within min and max: minutes for a timebox, a position
// in choices for a selector, 0 or 1 for a switch. LVGL zeroes new objects, so the suffix, flags
// and choice fields are empty until they are set.
struct VarItemEditor {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* value_text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    // Owned copy, freed by the destructor; null when there is no suffix.
    char* suffix;
    // Owned array of owned strings, filled for selectors only.
    char** choices;
    int32_t* choice_values; /* key-value selectors only */
    uint32_t choice_count;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

// The handle given to callers. It belongs to the list's object tree, so it is no longer valid once
// the list is freed.
struct VarItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

struct VarItemList {
    Widget widget;
    lv_group_t* group;
    // The row being edited, or null while browsing. It decides how the next key is understood.
    VarItem* editing;
};

namespace {

constexpr int32_t minutes_per_hour = 60;


VarItemEditor* var_item_editor_of(VarItem* item) {
    kivo_check(item);
    return item->editor;
}

/* In the range and a whole number of steps from the minimum. */
bool var_item_value_is_valid(const VarItemEditor* editor, int64_t value) {
    // The 64-bit value keeps the subtraction below from overflowing: from -2000000000 to
    // 2000000000 the distance is 4000000000, too large for 32 bits.
    if(value < editor->min || value > editor->max) return false;
    // A step of zero goes with a range of one value, and must not reach the remainder below.
    if(editor->step == 0) return value == editor->min;
    // With a minimum of 5 and a step of 10, 25 is valid (20 % 10 is 0) and 20 is not (15 % 10 is
    // 5).
    return (value - editor->min) % editor->step == 0;
}

// Makes sure that the maximum lies a whole number of steps from the minimum. A range of 0 to 90
// with step 30 passes; 0 to 100 leaves a remainder of 10 and stops the system.
void var_item_check_range(int32_t min, int32_t max, int32_t step) {
    kivo_check(max >= min);
    int64_t span = static_cast<int64_t>(max) - min;
    if(step == 0) {
        kivo_check(span == 0);
    } else {
        kivo_check(span % step == 0);
    }
}

bool var_item_shows_infinity(const VarItemEditor* editor) {
    return (editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf)) ||
           (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf));
}

// Redraws the value text and both arrows from the editor's fields. For a selector the choices must
// already be filled in, because the value is used as an index into them.
void var_item_update_text(VarItemEditor* editor) {
    lv_obj_t* text = editor->value_text;
    long value = editor->value;
    // Tested before the type, so an infinite limit shows neither a number nor a suffix.
    if(var_item_shows_infinity(editor)) {
        lv_label_set_text(text, "∞");
    } else {
        switch(editor->type) {
        case VarItemTypeSpinbox:
            if(editor->suffix) {
                lv_label_set_text_fmt(text, "%ld %s", value, editor->suffix);
            } else {
                lv_label_set_text_fmt(text, "%ld", value);
            }
            break;
        case VarItemTypeTimebox:
            // 45 shows as "45 m", 120 as "2 h", 90 as "1:30" and 65 as "1:05". Negative values
            // also take this first branch and are shown in minutes.
            if(value < minutes_per_hour) {
                lv_label_set_text_fmt(text, "%ld m", value);
            } else if(value % minutes_per_hour == 0) {
                lv_label_set_text_fmt(text, "%ld h", value / minutes_per_hour);
            } else {
                lv_label_set_text_fmt(text, "%ld:%02ld", value / minutes_per_hour, value % minutes_per_hour);
            }
            break;
        case VarItemTypeSelector:
            if(editor->suffix) {
                lv_label_set_text_fmt(text, "%s %s", editor->choices[value], editor->suffix);
            } else {
                lv_label_set_text(text, editor->choices[value]);
            }
            break;
        case VarItemTypeSwitch:
            lv_label_set_text(text, value ? "On" : "Off");
            break;
        }
    }
    // An arrow is disabled when the value is at the limit on its side; a range of one value
    // disables both.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
}

void var_item_notify(VarItem* item) {
    if(item->editor->callback) item->editor->callback(item, item->editor->context);
}

/* One step up or down while editing. A step that would leave the range is refused, so
 * even a negative step never moves the value outside it. */
void var_item_step(VarItem* item, bool up) {
    VarItemEditor* editor = item->editor;
    // At the limit nothing changes, so the callback is not called.
    if(editor->value == (up ? editor->max : editor->min)) return;
    // Computed in 64 bits because a step near the ends of the int32_t range could overflow, as
    // could negating the step.
    int64_t next = static_cast<int64_t>(editor->value) + (up ? editor->step : -static_cast<int64_t>(editor->step));
    if(next < editor->min || next > editor->max) return;
    editor->value = static_cast<int32_t>(next);
    // The new value is stored first, so the callback can read it. The text is drawn afterwards and
    // therefore shows any value or flags the callback sets. The callback must not delete the item,
    // as its editor is still used here.
    var_item_notify(item);
    var_item_update_text(editor);
}

/* While editing, the editor carries the look of the row: the row itself loses its focused look. */
void var_item_list_set_editing(VarItemList* list, VarItem* item) {
    // On entering, the row is the new one; on leaving, it is the one being edited, so it has to be
    // read before the field is overwritten. A null item is only valid while a row is being edited.
    VarItem* row = item ? item : list->editing;
    list->editing = item;
    // Only the states change, not the group's focus, so the same row is still selected when
    // editing ends.
    gui_list_set_state_tree(&row->obj, LV_STATE_FOCUSED, item == nullptr);
    gui_list_set_state_tree(&row->obj, LV_STATE_EDITED, item != nullptr);
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    // Press, release, long and other event types are left unhandled in both modes.
    if(event->type != InputTypeShort) return false;
    VarItem* item = list->editing;
    if(!item) {
        if(gui_list_focus_key(list->group, event)) return true;
        // Back is among the keys refused while browsing, which leaves it to whoever passed the
        // event in.
        if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
        auto* focused = reinterpret_cast<VarItem*>(lv_group_get_focused(list->group));
        if(focused) var_item_list_set_editing(list, focused);
        // Ok and Start count as handled even when the list is empty.
        return true;
    }
    switch(event->key) {
    case InputKeyUp:
        var_item_step(item, true);
        return true;
    case InputKeyDown:
        var_item_step(item, false);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        // No callback here: each step has already reported its value.
        var_item_list_set_editing(list, nullptr);
        return true;
    case InputKeyBack:
        // Back keeps the current value and reports it once more. Editing is ended first, so the
        // callback runs with the list back in browsing mode.
        var_item_list_set_editing(list, nullptr);
        var_item_notify(item);
        return true;
    default:
        return false;
    }
}

void var_item_list_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    gui_list_column_init(obj);
    list->group = gui_list_group_alloc();
    list->widget.input_feed_callback = var_item_list_input;
}

void var_item_list_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(lv_event_get_current_target_obj(e));
    gui_list_event(&var_item_list_class, e, &list->group);
}

// Used by both the row and the editor inside it, since each lays out its parts in one line.
void var_item_row_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    gui_list_row_init(obj);
}

void var_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    (void)class_p;
    gui_list_item_event(&var_item_class, e);
}

void var_item_editor_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    kivo_free(editor->suffix);
    // The strings go before the array that holds them. The count is zero for rows without choices,
    // so the loop then does nothing.
    for(uint32_t i = 0; i < editor->choice_count; i++) kivo_free(editor->choices[i]);
    kivo_free(editor->choices);
    kivo_free(editor->choice_values);
}

lv_obj_t* var_item_part_alloc(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Creates the row and its parts but neither draws the value nor joins the group. Callers add any
// choices and suffix first, then call var_item_finish.
VarItem* var_item_alloc(
    VarItemList* list,
    const char* label,
    VarItemType type,
    int32_t min,
    int32_t max,
    int32_t step,
    VarItemChangeCallback callback,
    void* context) {
    gui_module_checked(list);
    kivo_check(label);
    VarItem* item = reinterpret_cast<VarItem*>(var_item_part_alloc(&var_item_class, &list->widget.obj));
    item->cursor = var_item_part_alloc(&var_item_cursor_class, &item->obj);
    lv_label_set_text(item->cursor, gui_list_arrow_right(&item->obj));
    item->label = lv_label_create(&item->obj);
    lv_label_set_text(item->label, label);
    // The label takes the spare width, which moves the editor to the far end of the row.
    lv_obj_set_flex_grow(item->label, 1);

    VarItemEditor* editor =
        reinterpret_cast<VarItemEditor*>(var_item_part_alloc(&var_item_editor_class, &item->obj));
    item->editor = editor;
    editor->arrow_left = var_item_part_alloc(&var_item_arrow_class, &editor->obj);
    lv_label_set_text(editor->arrow_left, gui_list_arrow_left(&editor->obj));
    editor->value_text = lv_label_create(&editor->obj);
    editor->arrow_right = var_item_part_alloc(&var_item_arrow_class, &editor->obj);
    lv_label_set_text(editor->arrow_right, gui_list_arrow_right(&editor->obj));
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    // The minimum is valid for any accepted range, so a row has a usable value from the start.
    editor->value = min;
    editor->callback = callback;
    editor->context = context;
    return item;
}

/* Shows the first value and joins the list's focus order. */
VarItem* var_item_finish(VarItemList* list, VarItem* item) {
    var_item_update_text(item->editor);
    // Done last because joining can focus the row at once, and that state is carried to the parts
    // that exist.
    gui_list_item_add(list->group, &item->obj);
    return item;
}

} // namespace

extern "C" {

const lv_obj_class_t var_item_list_class = {
    .base_class = &widget_class,
    .constructor_cb = var_item_list_constructor,
    .destructor_cb = nullptr,
    .event_cb = var_item_list_event,
    .user_data = nullptr,
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = 0,
};

const lv_obj_class_t var_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_row_constructor,
    .destructor_cb = nullptr,
    .event_cb = var_item_event,
    .user_data = nullptr,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = 0,
};

// The editor is as wide as its content, unlike the row, and is the only class here with a
// destructor, as it owns memory outside the object tree.
const lv_obj_class_t var_item_editor_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_row_constructor,
    .destructor_cb = var_item_editor_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = 0,
};

const lv_obj_class_t var_item_cursor_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-cursor",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

const lv_obj_class_t var_item_arrow_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-arrow",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = 0,
    .theme_inheritable = 0,
};

VarItemList* var_item_list_alloc(Widget* parent) {
    return gui_module_create<VarItemList>(&var_item_list_class, parent);
}

void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&gui_module_checked(list)->widget.obj);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &gui_module_checked(list)->widget;
}

VarItem* var_item_list_add_spinbox(
    VarItemList* list,
    const char* label,
    const char* suffix,
    int32_t min,
    int32_t max,
    int32_t step,
    VarItemChangeCallback callback,
    void* context) {
    // Checked before anything is created, so a bad range never leaves a half-built row in the
    // list.
    var_item_check_range(min, max, step);
    VarItem* item = var_item_alloc(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    if(suffix) var_item_set_suffix(item, suffix);
    return var_item_finish(list, item);
}

VarItem* var_item_list_add_timebox(
    VarItemList* list,
    const char* label,
    int32_t min_mn,
    int32_t max_mn,
    int32_t step_mn,
    VarItemChangeCallback callback,
    void* context) {
    var_item_check_range(min_mn, max_mn, step_mn);
    VarItem* item = var_item_alloc(list, label, VarItemTypeTimebox, min_mn, max_mn, step_mn, callback, context);
    return var_item_finish(list, item);
}

VarItem* var_item_list_add_selector(
    VarItemList* list,
    const char* label,
    const char* suffix,
    const char* const* texts,
    uint32_t count,
    VarItemChangeCallback callback,
    void* context) {
    kivo_check(texts);
    // The upper bound lets the last position, count - 1, fit the signed value; a count of zero
    // would have no first choice to show.
    kivo_check(count > 0 && count <= static_cast<uint32_t>(INT32_MAX));
    for(uint32_t i = 0; i < count; i++) kivo_check(texts[i]);
    VarItem* item = var_item_alloc(
        list, label, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1, callback, context);
    VarItemEditor* editor = item->editor;
    editor->choices = static_cast<char**>(kivo_malloc(count * sizeof(char*)));
    editor->choice_count = count;
    // The texts are copied, so the caller's array and strings may go after this call.
    for(uint32_t i = 0; i < count; i++) editor->choices[i] = kivo_strdup(texts[i]);
    // Has to follow the choices: setting a suffix redraws the text, which reads the current
    // choice.
    if(suffix) var_item_set_suffix(item, suffix);
    return var_item_finish(list, item);
}

VarItem* var_item_list_add_selector_key_value(
    VarItemList* list,
    const char* label,
    const char* suffix,
    const VarItemKeyValue* pairs,
    uint32_t count,
    VarItemChangeCallback callback,
    void* context) {
    kivo_check(pairs);
    kivo_check(count > 0 && count <= static_cast<uint32_t>(INT32_MAX));
    for(uint32_t i = 0; i < count; i++) kivo_check(pairs[i].text);
    VarItem* item = var_item_alloc(
        list, label, VarItemTypeSelector, 0, static_cast<int32_t>(count - 1), 1, callback, context);
    VarItemEditor* editor = item->editor;
    editor->choices = static_cast<char**>(kivo_malloc(count * sizeof(char*)));
    // Runs parallel to choices: the same position gives a pair's text and its value. Having this
    // array is what marks a key-value selector for the calls below.
    editor->choice_values = static_cast<int32_t*>(kivo_malloc(count * sizeof(int32_t)));
    editor->choice_count = count;
    for(uint32_t i = 0; i < count; i++) {
        editor->choices[i] = kivo_strdup(pairs[i].text);
        editor->choice_values[i] = pairs[i].value;
    }
    if(suffix) var_item_set_suffix(item, suffix);
    return var_item_finish(list, item);
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    // A switch is a range of 0 to 1 with step 1, so Up turns it on and Down turns it off.
    VarItem* item = var_item_alloc(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    return var_item_finish(list, item);
}

// Sets the value from code without calling the change callback. A value outside the range or
// between steps stops the system; for a selector the value is a position.
void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = var_item_editor_of(item);
    kivo_check(var_item_value_is_valid(editor, value));
    if(editor->value == value) return;
    editor->value = value;
    var_item_update_text(editor);
}

void var_item_set_value_key_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = var_item_editor_of(item);
    kivo_check(editor->choice_values);
    // Turns the caller's value into a position: with pairs valued 10, 20 and 50, 20 gives 1. If
    // two pairs share a value, the first is chosen.
    uint32_t index = 0;
    while(index < editor->choice_count && editor->choice_values[index] != value) index++;
    // No pair with this value: the index past the last one fails the range check.
    var_item_set_value(item, static_cast<int32_t>(index));
}

// For a selector this is the position of the choice, even when it was built from key-value pairs.
int32_t var_item_get_value(VarItem* item) {
    return var_item_editor_of(item)->value;
}

int32_t var_item_get_value_key_value(VarItem* item) {
    VarItemEditor* editor = var_item_editor_of(item);
    kivo_check(editor->choice_values);
    // The value never leaves 0 to count - 1, so it is a valid index here.
    return editor->choice_values[editor->value];
}

// Replaces the whole set of flags; earlier ones are kept only if passed again. The text is redrawn
// because a limit may now show as infinity, or stop doing so.
void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = var_item_editor_of(item);
    editor->flags = flags;
    var_item_update_text(editor);
}

void var_item_set_suffix(VarItem* item, const char* suffix) {
    VarItemEditor* editor = var_item_editor_of(item);
    kivo_check(suffix);
    kivo_check(editor->type == VarItemTypeSpinbox || editor->type == VarItemTypeSelector);
    // A suffix can be set only once per item; a second call stops the system.
    kivo_check(editor->suffix == nullptr);
    editor->suffix = kivo_strdup(suffix);
    var_item_update_text(editor);
}

} // extern "C"
