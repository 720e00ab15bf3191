/*
 * Declares the LVGL classes of the value list and its parts, so that other code can match objects
 * by class.
 */
#pragma once
#include "../widget_i.h"
#include "var_item_list.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t var_item_list_class;
extern const lv_obj_class_t var_item_class;
extern const lv_obj_class_t var_item_editor_class;
extern const lv_obj_class_t var_item_cursor_class;
extern const lv_obj_class_t var_item_arrow_class;

#ifdef __cplusplus
}
#endif
