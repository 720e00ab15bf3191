/*
 * Shared behaviour for widgets that hold a list of focusable items. A widget creates a group, adds
 * its items and forwards its events and keys here; the helpers move the focus, mirror the focused
 * state onto an item's children and delete the group in time. The widget keeps the group pointer,
 * which is cleared once the group is deleted.
 */
#include "gui_list_i.h"

#include <kivo.h>
#include <lvgl_fonts.h>

namespace {

bool gui_list_font_has_triangles(const lv_obj_t* obj) {
    // The outlined triangles belong to the front display's look; elsewhere plain ASCII arrows.
    return lv_theme_get_font_normal(const_cast<lv_obj_t*>(obj)) == &lv_font_tiny5_8;
}

} // namespace

extern "C" {

lv_group_t* gui_list_group_alloc(void) {
    lv_group_t* group = lv_group_create();
    lv_group_set_wrap(group, false);
    return group;
}

// The flag is set first because adding the first item focuses it immediately.
void gui_list_item_add(lv_group_t* group, lv_obj_t* item) {
    lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_group_add_obj(group, item);
}

// Recurses through all descendants, so that styles set on nested labels for this state apply too.
void gui_list_set_state_tree(lv_obj_t* obj, lv_state_t state, bool on) {
    lv_obj_set_state(obj, state, on);
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        gui_list_set_state_tree(lv_obj_get_child(obj, static_cast<int32_t>(i)), state, on);
    }
}

void gui_list_item_event(const lv_obj_class_t* class_p, lv_event_t* e) {
    // Base class first: its handler is what updates the focused state read below. Any other result
    // than OK means the object may be gone, so it must not be touched.
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    lv_obj_t* item = lv_event_get_current_target_obj(e);
    gui_list_set_state_tree(item, LV_STATE_FOCUSED, lv_obj_has_state(item, LV_STATE_FOCUSED));
}

// Returns false when the object may have been deleted during the event; the caller must then leave
// it alone.
bool gui_list_event(const lv_obj_class_t* class_p, lv_event_t* e, lv_group_t** group) {
    lv_event_code_t code = lv_event_get_code(e);
    if(code == LV_EVENT_DELETE && *group) {
        // Before the items go: removing them one by one would move the focus along the list.
        lv_group_delete(*group);
        *group = nullptr;
    }
    if(lv_obj_event_base(class_p, e) != LV_RESULT_OK) return false;
    if(code == LV_EVENT_SCROLL_BEGIN) {
        lv_anim_t* anim = lv_event_get_scroll_anim(e);
        // Makes scrolling jump straight to its target. The animation is null when the scroll was
        // not animated.
        if(anim) lv_anim_set_duration(anim, 0);
    }
    return true;
}

// Does not look at the event type, so callers filter for short presses first. The key counts as
// handled even at the end of the list, where the focus stays because wrapping is off.
bool gui_list_focus_key(lv_group_t* group, const InputEvent* event) {
    if(event->key == InputKeyUp) {
        lv_group_focus_next(group);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_group_focus_prev(group);
        return true;
    }
    return false;
}

void gui_list_column_init(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scroll_dir(obj, LV_DIR_VER);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_AUTO);
}

void gui_list_row_init(lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
}

bool gui_list_pick_input(lv_group_t* group, const InputEvent* event) {
    if(event->type != InputTypeShort) return false;
    if(gui_list_focus_key(group, event)) return true;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    // Every object in the group must be a GuiListPickItem, as the cast is unchecked. An empty
    // group gives null, and the key is still consumed.
    auto* item = reinterpret_cast<GuiListPickItem*>(lv_group_get_focused(group));
    if(item && item->callback) item->callback(item->context, item->index);
    return true;
}

// Returns a string literal, which the caller must not free. The choice follows the theme font at
// the time of the call.
const char* gui_list_arrow_left(const lv_obj_t* obj) {
    return gui_list_font_has_triangles(obj) ? "◃" : "<";
}

const char* gui_list_arrow_right(const lv_obj_t* obj) {
    return gui_list_font_has_triangles(obj) ? "▹" : ">";
}

} // extern "C"
