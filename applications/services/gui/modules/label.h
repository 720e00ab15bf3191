#pragma once
/* Label: one line (or more) of text in the display theme's fonts. */
#include <stdint.h>

#include "../gui.h"
#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Label Label;

/* The display theme's small, normal and large fonts. */
typedef enum {
    LabelFontSizeSmall = 0,
    LabelFontSizeNormal = 1,
    LabelFontSizeLarge = 2,
} LabelFontSize;

/* What a text too long for the label does, in the toolkit's order. */
typedef enum {
    LabelLongContentModeWrap = 0,
    LabelLongContentModeDots = 1,
    LabelLongContentModeScroll = 2,
    LabelLongContentModeScrollCircular = 3,
    LabelLongContentModeClip = 4,
} LabelLongContentMode;

Label* label_alloc(Widget* parent);
void label_free(Label* label);
Widget* label_get_base(Label* label);
/* The text is copied. */
void label_set_text(Label* label, const char* text);
void label_set_text_fmt(Label* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Colour from r, g, b; opacity from a. */
void label_set_text_color(Label* label, Color color);
void label_set_text_font_size(Label* label, LabelFontSize size);
void label_set_font(Label* label, GuiFont font);
void label_set_line_spacing(Label* label, int32_t spacing);
/* 0 auto, 1 left, 2 centre, 3 right. */
void label_set_text_align(Label* label, uint8_t align);
/* anim_duration: ms of one scroll cycle (0: the toolkit's default speed). */
void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t anim_duration);
/* Duration in ms of one circular scroll cycle of the current text at rate pixels per minute. */
uint32_t label_calculate_scroll_duration(Label* label, uint32_t rate);

#ifdef __cplusplus
}
#endif
