#pragma once
/* Dialog: a text above a choice between two options. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dialog Dialog;

/* Called with the chosen option (0 or 1) when Ok or Start is pressed. */
typedef void (*DialogCallback)(void* context, uint32_t index);

Dialog* dialog_alloc(Widget* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);
/* Texts are copied. */
void dialog_set_text(Dialog* dialog, const char* text);
/* An option without text is hidden. */
void dialog_set_options(Dialog* dialog, const char* text0, const char* text1);
/* The colours of the options while focused (opacity from a). */
void dialog_set_option_colors(Dialog* dialog, Color color0, Color color1);
void dialog_set_calback(Dialog* dialog, DialogCallback callback, void* context);

#ifdef __cplusplus
}
#endif
