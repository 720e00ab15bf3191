/*
 * Shares the LVGL classes of the submenu, its rows and cursors with internal code.
 */
#pragma once
#include "../widget_i.h"
#include "submenu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t submenu_class;
extern const lv_obj_class_t submenu_item_class;
extern const lv_obj_class_t submenu_cursor_class;

#ifdef __cplusplus
}
#endif
