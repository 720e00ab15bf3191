#pragma once
/* Widget: the one object class of the firmware's screens. Every GUI module
 * derives from it; it adds an input feed to the toolkit's plain object. */
#include <stdbool.h>
#include <stdint.h>

#include <input.h>

#include "color.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

/* True when the widget consumed the event. */
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

/* The toolkit's alignments, in its order. */
typedef enum {
    AlignDefault = 0,
    AlignTopLeft = 1,
    AlignTopMid = 2,
    AlignTopRight = 3,
    AlignBottomLeft = 4,
    AlignBottomMid = 5,
    AlignBottomRight = 6,
    AlignLeftMid = 7,
    AlignRightMid = 8,
    AlignCenter = 9,
} Align;

typedef enum {
    AlignBitmaskLeft = 1,
    AlignBitmaskHorCenter = 2,
    AlignBitmaskRight = 4,
    AlignBitmaskTop = 8,
    AlignBitmaskVerCenter = 16,
    AlignBitmaskBottom = 32,
} AlignBitmask;

typedef enum {
    WidgetBlendModeNormal = 0,
    WidgetBlendModeAdditive = 1,
    WidgetBlendModeSubtractive = 2,
    WidgetBlendModeMultiply = 3,
    WidgetBlendModeDifference = 4,
} WidgetBlendMode;

typedef enum {
    WidgetScrollBarModeOff = 0,
    WidgetScrollBarModeOn = 1,
    WidgetScrollBarModeActive = 2,
    WidgetScrollBarModeAuto = 3,
} WidgetScrollBarMode;

uint8_t widget_align_to_bitmask(Align align);

Widget* widget_alloc(Widget* parent);
void widget_free(Widget* widget);
void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
void widget_set_ignore_layout(Widget* widget, bool ignore);
void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(Widget* widget);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_size_content(Widget* widget);
void widget_set_width_content(Widget* widget);
void widget_set_height_content(Widget* widget);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_align(Widget* widget, Align align);
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
void widget_set_background_color(Widget* widget, Color color);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);
/* Offers an event to the widget and its child widgets; true when consumed. */
bool widget_input(Widget* widget, const InputEvent* event);

#ifdef __cplusplus
}
#endif
