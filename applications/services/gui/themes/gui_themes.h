#pragma once
/* The look of the two displays: one toolkit theme each, set on the display
 * before anything is drawn on it. */
#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The styles a module outside the themes may give its classes. */
typedef enum {
    GuiThemeStyleNormal,
    GuiThemeStyleFocused,
    GuiThemeStyleTransparent,
    GuiThemeStyleStatusViewIcon,
    GuiThemeStyleStatusViewHeader,
    GuiThemeStyleStatusViewAdditionalText,
    GuiThemeStyleCount,
} GuiThemeStyle;

#define GUI_THEME_RULE_USES_MAX 4

/* An object of exactly `class_p` receives these styles (the first
 * `use_count` of them), each on its part and state. */
typedef struct {
    const lv_obj_class_t* class_p;
    uint8_t use_count;
    struct {
        GuiThemeStyle style;
        lv_style_selector_t selector;
    } uses[GUI_THEME_RULE_USES_MAX];
} GuiThemeRule;

/* Adds a module's rules for the front and the back display; the tables stay
 * the caller's (constant) and are kept for good. Registering the same front
 * table again does nothing. Call with the GUI lock held, before the module's
 * first object is made. */
void gui_themes_register_rules(
    const GuiThemeRule* front,
    size_t front_count,
    const GuiThemeRule* back,
    size_t back_count);

/* Fonts small lv_font_tiny_6, normal lv_font_tiny5_8, large lv_font_ark_numerals_regular_10. */
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);
void lv_theme_front_free(lv_theme_t* theme);

/* Fonts small lv_font_tiny5_8, normal and large lv_font_ark_regular_10. */
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);
void lv_theme_back_free(lv_theme_t* theme);

#ifdef __cplusplus
}
#endif
