/*
 * Exposes the LVGL classes of the dialog and its parts to other sources.
 */
#pragma once
#include "../widget_i.h"
#include "dialog.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t dialog_class;
extern const lv_obj_class_t dialog_text_class;
extern const lv_obj_class_t dialog_option_class;
extern const lv_obj_class_t dialog_cursor_class;

#ifdef __cplusplus
}
#endif
