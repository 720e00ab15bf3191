#pragma once
/* Canvas: a drawing surface over its own RGB888 buffer. Every drawing call
 * opens and closes a drawing layer itself; wrapping several calls in
 * canvas_draw_begin / canvas_draw_end makes them one redraw. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

/* Zero sizes stop the system. */
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);
/* Nested calls are counted; the outermost end closes the layer, every end invalidates. */
void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
/* Black everywhere. */
void canvas_clear(Canvas* canvas);
/* The fill colour everywhere. */
void canvas_fill(Canvas* canvas);
/* Colours blend with their alpha as opacity; both are white at first. */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
/* 1 at first. */
void canvas_set_line_width(Canvas* canvas, uint32_t width);
/* In the line colour. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y);
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* Filled with the fill colour, outlined with the line colour and width. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif
