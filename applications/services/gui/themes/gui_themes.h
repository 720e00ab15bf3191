#pragma once
/* The look of the two displays: one toolkit theme each, set on the display
 * before anything is drawn on it. */
#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fonts small lv_font_tiny_6, normal lv_font_tiny5_8, large lv_font_ark_numerals_regular_10. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
void lv_theme_front_free(lv_theme_t* theme);

/* Fonts small lv_font_tiny5_8, normal and large lv_font_ark_regular_10. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);
void lv_theme_back_free(lv_theme_t* theme);

#ifdef __cplusplus
}
#endif
