/*
 * Makes the LVGL classes of the menu and its parts available to other GUI sources.
 */
#pragma once
#include "../widget_i.h"
#include "menu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t menu_class;
extern const lv_obj_class_t menu_item_class;
extern const lv_obj_class_t menu_icon_class;
extern const lv_obj_class_t menu_value_class;
extern const lv_obj_class_t menu_arrow_class;

#ifdef __cplusplus
}
#endif
