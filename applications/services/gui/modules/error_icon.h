#pragma once
/* The built-in picture shown in place of a file that cannot be shown: a 9x9
 * magenta square with a cross, one bit per pixel with a two-entry palette. */
#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_ICON_SIZE 9
/* Palette (2 x 4 bytes) then 9 rows of 2 bytes. */
#define ERROR_ICON_DATA_SIZE (2 * 4 + ERROR_ICON_SIZE * 2)

extern const lv_image_dsc_t error_icon;

#ifdef __cplusplus
}
#endif
