#pragma once
/* Focus themes: the picture shown while working. The built-in theme needs no
 * files; any other is a folder under VORN_THEMES_DIR holding "bg.bin",
 * "bg.png" or "bg.anim" (the first that exists). */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_THEMES_DIR "/ext/apps_assets/vorn/themes"
#define VORN_THEME_DEFAULT_NAME "default"
#define VORN_THEME_DEFAULT_BG_PATH "/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim"
/* Longest theme name, without its terminator. */
#define VORN_THEME_NAME_MAX_LEN 63
#define VORN_THEME_PATH_MAX_LEN 127

typedef enum {
    VornThemeFileTypeImage = 0,
    VornThemeFileTypeAnimImage = 1,
    VornThemeFileTypeLottieAnim = 2,
} VornThemeFileType;

typedef struct {
    const char* name;
    const char* bg_path;
    VornThemeFileType bg_type;
} VornThemeInfo;

typedef struct VornTheme VornTheme;

VornTheme* vorn_theme_alloc(void);
VornTheme* vorn_theme_alloc_default(void);
void vorn_theme_free(VornTheme* theme);
void vorn_theme_set_default(VornTheme* theme);
void vorn_theme_set(VornTheme* theme, const VornTheme* other);
/* "default" is always the built-in theme; otherwise the folder must hold a
 * picture. False leaves the theme unchanged. */
bool vorn_theme_read(VornTheme* theme, const char* name);
const char* vorn_theme_get_name(const VornTheme* theme);
void vorn_theme_get_info(const VornTheme* theme, VornThemeInfo* info);
bool vorn_theme_is_default(const VornTheme* theme);
bool vorn_theme_is_equal(const VornTheme* theme, const VornTheme* other);

/* An ordered list of theme copies for the theme picker. */
typedef struct ThemePickerModel ThemePickerModel;

ThemePickerModel* theme_picker_model_alloc(void);
void theme_picker_model_free(ThemePickerModel* model);
void theme_picker_model_add_item(ThemePickerModel* model, const VornTheme* theme);
const VornTheme* theme_picker_model_get_item(const ThemePickerModel* model, uint32_t index);
uint32_t theme_picker_model_get_item_count(const ThemePickerModel* model);
/* The first item of the same name, or -1. */
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const VornTheme* theme);
/* The built-in theme first, then every folder of VORN_THEMES_DIR that reads as a theme. */
void theme_picker_model_fill_from_card(ThemePickerModel* model);

#ifdef __cplusplus
}
#endif
