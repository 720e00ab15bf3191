/*
 * Makes the label's LVGL class available to other GUI sources.
 */
#pragma once
#include "../widget_i.h"
#include "label.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const lv_obj_class_t label_class;

#ifdef __cplusplus
}
#endif
