/*
 * Edits a copy of the timer configuration in two matching lists, one per display, and hands it
 * back to the timer service when the screen is left. A short key press goes to the back list and
 * then to the front one, so the two move together. The front list alone reports changes: its
 * callback writes the new value into the copy and shows the rows that suit the chosen mode. Stored
 * numbers are fitted to the editors' steps before they are displayed. The copy must be filled
 * before the lists are built, because they take their first values from it.
 */
#include "vorn_scene_i.h"

#include <var_item_list.h>

using namespace vorn_scene;

namespace {

// Index of a row in each side's items array; ItemCount gives the array its length and is not a
// row.
enum Item : uint32_t {
    ItemMode,
    ItemTime,
    ItemWork,
    ItemRest,
    ItemCycles,
    ItemAutostart,
    ItemDemo,
    ItemCount,
};

// Both bounds are inclusive and the steps count from min, so the interval editor offers 5, 10, 15
// and so on up to 480.
struct Range {
    int32_t min, max, step;
};

constexpr Range time_range = {5, 1440, 5};
constexpr Range interval_range = {5, 480, 5};
constexpr Range cycles_range = {2, 35, 1};

// Index 0 is the front display and index 1 the back one in both arrays.
struct SetupTimerData {
    VarItemList* lists[2];
    VarItem* items[2][ItemCount];
    VornTimerConfig config;
};

SetupTimerData* data(VornApp* app) {
    return data_of<SetupTimerData>(app, VornAppSceneSetupTimer);
}

/* Hidden rows are skipped by the list's focus: items are the list's row objects. */
void set_item_shown(VarItem* item, bool shown) {
    auto* row = reinterpret_cast<lv_obj_t*>(item);
    if(shown) {
        lv_obj_remove_flag(row, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(row, LV_OBJ_FLAG_HIDDEN);
    }
}

// Changes both sides together: if their visible rows differed, the same key would move the two
// focuses to different rows. A mode other than simple or interval leaves just the Mode and Demo
// rows.
void update_visibility(SetupTimerData* d, uint32_t mode) {
    for(VarItem** items : d->items) {
        set_item_shown(items[ItemTime], mode == VornTimerModeSimple);
        set_item_shown(items[ItemWork], mode == VornTimerModeInterval);
        set_item_shown(items[ItemRest], mode == VornTimerModeInterval);
        set_item_shown(items[ItemCycles], mode == VornTimerModeInterval);
        set_item_shown(items[ItemAutostart], mode == VornTimerModeInterval);
    }
}

/* Only the front list edits the copy; called on the GUI thread, lock held. */
void item_changed(VarItem* item, void* context) {
    VornApp* app = app_of(context);
    SetupTimerData* d = data(app);
    VornTimerConfig& config = d->config;
    auto value = var_item_get_value(item);
    VarItem** front = d->items[0];
    if(item == front[ItemMode]) {
        // The selector's index is stored as the mode itself, so the order of the mode names has to
        // follow the enum values.
        config.mode = static_cast<uint8_t>(value);
        update_visibility(d, config.mode);
    } else if(item == front[ItemTime]) {
        config.time_mn = static_cast<uint32_t>(value);
    } else if(item == front[ItemWork]) {
        config.work_time_mn = static_cast<uint32_t>(value);
    } else if(item == front[ItemRest]) {
        config.rest_time_mn = static_cast<uint32_t>(value);
    } else if(item == front[ItemCycles]) {
        config.cycle_count = static_cast<uint32_t>(value);
    } else if(item == front[ItemAutostart]) {
        config.enable_autostart = value != 0;
    } else if(item == front[ItemDemo]) {
        config.enable_demo_mode = value != 0;
    }
}

bool input_callback(const InputEvent* event, void* context) {
    SetupTimerData* d = data(app_of(context));
    if(event->type != InputTypeShort || event->key == InputKeyBack) return false;
    // The back list's answer is dropped; the front list alone decides whether the key counts as
    // consumed.
    widget_input(var_item_list_get_base(d->lists[1]), event);
    return widget_input(var_item_list_get_base(d->lists[0]), event);
}

void build(VornApp* app, SetupTimerData* d, uint32_t side, Widget* parent) {
    // Both lists handle each forwarded key, so a callback on the back one as well would report the
    // same edit twice.
    VarItemChangeCallback callback = side == 0 ? item_changed : nullptr;
    VarItemList* list = var_item_list_alloc(parent);
    d->lists[side] = list;
    VarItem** items = d->items[side];
    items[ItemMode] =
        var_item_list_add_selector(list, "Mode", nullptr, vorn_timer_get_mode_names(), 3, callback, app);
    items[ItemTime] =
        var_item_list_add_timebox(list, "Time", time_range.min, time_range.max, time_range.step, callback, app);
    items[ItemWork] = var_item_list_add_timebox(
        list, "Work", interval_range.min, interval_range.max, interval_range.step, callback, app);
    items[ItemRest] = var_item_list_add_timebox(
        list, "Rest", interval_range.min, interval_range.max, interval_range.step, callback, app);
    items[ItemCycles] = var_item_list_add_spinbox(
        list, "Cycles", nullptr, cycles_range.min, cycles_range.max, cycles_range.step, callback, app);
    items[ItemAutostart] = var_item_list_add_switch(list, "Autostart", callback, app);
    items[ItemDemo] = var_item_list_add_switch(list, "Demo mode", callback, app);

    const VornTimerConfig& c = d->config;
    // A stored mode above the interval mode selects the first entry instead of an index the
    // selector may not have.
    var_item_set_value(items[ItemMode], c.mode <= VornTimerModeInterval ? c.mode : 0);
    var_item_set_value(items[ItemTime], vorn_scene_setup_timer_editor_value(c.time_mn, time_range.min, time_range.max, time_range.step));
    var_item_set_value(
        items[ItemWork],
        vorn_scene_setup_timer_editor_value(c.work_time_mn, interval_range.min, interval_range.max, interval_range.step));
    var_item_set_value(
        items[ItemRest],
        vorn_scene_setup_timer_editor_value(c.rest_time_mn, interval_range.min, interval_range.max, interval_range.step));
    var_item_set_value(
        items[ItemCycles],
        vorn_scene_setup_timer_editor_value(c.cycle_count, cycles_range.min, cycles_range.max, cycles_range.step));
    var_item_set_value(items[ItemAutostart], c.enable_autostart ? 1 : 0);
    var_item_set_value(items[ItemDemo], c.enable_demo_mode ? 1 : 0);
}

void on_enter(void* context) {
    VornApp* app = app_of(context);
    vorn_app_scene_entered(app, VornAppSceneSetupTimer);
    SetupTimerData* d = data(app);
    *d = {};
    vorn_app_get_timer_config(app, &d->config);
    GuiLock lock(app);
    build(app, d, 0, app->front_window);
    build(app, d, 1, app->back_window);
    update_visibility(d, d->config.mode);
    gui_layer_add_input_callback(main_layer(app), input_callback, app);
}

bool on_event(const SceneManagerEvent* event, void* context) {
    VornApp* app = app_of(context);
    if(is_back(event)) {
        GuiLock lock(app);
        nav_bar_pop_location(app->nav_bar);
    }
    return false;
}

void on_exit(void* context) {
    VornApp* app = app_of(context);
    SetupTimerData* d = data(app);
    {
        GuiLock lock(app);
        // Goes first, so that no key can reach a list that is already freed.
        gui_layer_remove_input_callback(main_layer(app), input_callback);
        var_item_list_free(d->lists[1]);
        var_item_list_free(d->lists[0]);
    }
    // Left for a timer brought forward from outside: that run's settings stay.
    if(!app->show_timer_requested) app->services->timer_set_config(app->services_context, &d->config);
    *d = {};
}

} // namespace

// Clamps to the range, then rounds to the nearest step counted from min. With 5, 1440 and 5, a
// value of 7 gives (7 - 5 + 2) / 5 = 0 steps and shows 5, while 8 gives one step and shows 10.
int32_t vorn_scene_setup_timer_editor_value(uint32_t value, int32_t min, int32_t max, int32_t step) {
    // 64 bits wide, so that a large unsigned value is clamped to max rather than turning negative.
    int64_t v = value;
    if(v < min) v = min;
    if(v > max) v = max;
    int64_t steps = (v - min + step / 2) / step;
    v = min + steps * step;
    // Rounding can pass max when the range is no whole number of steps: with 0, 9 and 5, a value
    // of 9 rounds to 10 and falls back to 5.
    if(v > max) v -= step;
    return static_cast<int32_t>(v);
}

const Scene vorn_scene_setup_timer = {on_enter, on_exit, on_event, sizeof(SetupTimerData)};
