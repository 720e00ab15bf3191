#pragma once
/* ThemePicker: the picture of the chosen theme, Up and Down turning through
 * the themes of its model. */
#include <stdint.h>
#include <widget.h>

#include "../helpers/vorn_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ThemePicker ThemePicker;
typedef void (*ThemePickerCallback)(void* context, uint32_t index);

ThemePicker* theme_picker_alloc(Widget* parent);
void theme_picker_free(ThemePicker* picker);
Widget* theme_picker_get_base(ThemePicker* picker);
/* The model is held by reference. */
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model);
void theme_picker_set_current_item(ThemePicker* picker, uint32_t index);
uint32_t theme_picker_get_current_item(ThemePicker* picker);
void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context);

#ifdef __cplusplus
}
#endif
