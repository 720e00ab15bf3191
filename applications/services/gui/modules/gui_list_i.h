#pragma once
/* Pieces shared by the list-like modules (Menu, Submenu, VarItemList, Dialog):
 * a group of items that does not wrap, focus keys, focus-following scrolling
 * without animation and the focused look carried down to an item's parts. */
#include <input.h>

#include "../widget_i.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An item that Ok (or Start) picks: Menu and Submenu rows begin with this. */
typedef struct {
    lv_obj_t obj;
    uint32_t index;
    void (*callback)(void* context, uint32_t index);
    void* context;
} GuiListPickItem;

/* A list's own object: a vertical column that scrolls to its focused row. */
void gui_list_column_init(lv_obj_t* obj);
/* A row: one line of parts, centred vertically, never scrolling by itself. */
void gui_list_row_init(lv_obj_t* obj);
/* Short Up and Down move the focus; short Ok or Start call the focused pick
 * item's callback. True when the event was one of those. */
bool gui_list_pick_input(lv_group_t* group, const InputEvent* event);

/* A group for a list's items: focus stops at both ends. */
lv_group_t* gui_list_group_alloc(void);

/* Makes obj an item of the group; it is scrolled into view whenever it takes focus. */
void gui_list_item_add(lv_group_t* group, lv_obj_t* item);

/* Event handler of item classes: an item's focused state is carried to all of its parts. */
void gui_list_item_event(const lv_obj_class_t* class_p, lv_event_t* e);

/* Event handling of list classes; returns false when the object was deleted.
 * Focus-following scrolls jump instead of animating; the group goes with the list. */
bool gui_list_event(const lv_obj_class_t* class_p, lv_event_t* e, lv_group_t** group);

/* Up focuses the next item and Down the previous one: true for those keys. */
bool gui_list_focus_key(lv_group_t* group, const InputEvent* event);

/* Adds or removes a state on the object and every object below it. */
void gui_list_set_state_tree(lv_obj_t* obj, lv_state_t state, bool on);

/* Arrow glyphs matching the display's normal font. */
const char* gui_list_arrow_left(const lv_obj_t* obj);
const char* gui_list_arrow_right(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
