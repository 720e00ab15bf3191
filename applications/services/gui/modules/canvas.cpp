/*
 * Wraps an LVGL canvas and its heap buffer in a widget. canvas_alloc sizes the buffer and attaches
 * it; each primitive then fills an LVGL draw descriptor from the colours and line width and issues
 * it to the one layer kept in the struct. That layer is usable only between the outermost
 * canvas_draw_begin and its matching canvas_draw_end, so the primitives open a scope before they
 * touch it. Colours and width are read at the time of the call, so a later setter leaves earlier
 * drawing as it was.
 */
#include "canvas.h"

#include "module_i.h"

// The widget must stay first: canvas_destructor turns the lv_obj_t pointer back into a Canvas with
// a plain cast.
struct Canvas {
    Widget widget;
    lv_obj_t* canvas;
    uint8_t* buffer;
    lv_layer_t layer;
    // Begins not yet ended; the layer is open only while this is above 0. canvas_alloc does not
    // set it and relies on zeroed object memory.
    uint32_t draw_depth;
    Color fill_color;
    Color line_color;
    uint32_t line_width;
};

namespace {

constexpr Color canvas_white = {0xFF, 0xFF, 0xFF, 0xFF};
/* Sizes the toolkit's image header can hold. */
constexpr uint32_t canvas_max_side = UINT16_MAX;

// Runs however the object is deleted, by canvas_free or along with its parent. LVGL deletes
// children first, so the inner canvas object is gone before its buffer is freed.
void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    kivo_free(reinterpret_cast<Canvas*>(obj)->buffer);
}

const lv_obj_class_t canvas_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = 0,
};

/* Every primitive draws inside a layer of its own, or inside the caller's. */
class CanvasDrawScope {
public:
    explicit CanvasDrawScope(Canvas* canvas)
        : canvas_(canvas) {
        canvas_draw_begin(canvas_);
    }
    ~CanvasDrawScope() {
        canvas_draw_end(canvas_);
    }
    // A copy would end one begin twice, closing a caller's layer too early or failing the depth
    // check in canvas_draw_end.
    CanvasDrawScope(const CanvasDrawScope&) = delete;
    CanvasDrawScope& operator=(const CanvasDrawScope&) = delete;

private:
    Canvas* canvas_;
};

void canvas_draw_area(Canvas* canvas, const lv_area_t& area, Color fill, Color border, int32_t border_width);

/* Blends like every other primitive (the toolkit's fill ignores the opacity of opaque formats). */
void canvas_fill_with(Canvas* canvas, Color color) {
    CanvasDrawScope scope(canvas);
    // buf_area is filled in when the layer opens, so the scope above has to come first.
    canvas_draw_area(canvas, canvas->layer.buf_area, color, color, 0);
}

// LVGL areas include both end points, so start 10 with length 5 ends at 14. The sum is made in 64
// bits so that a huge length reaches the clamp instead of wrapping. Length 0 would give start - 1;
// canvas_draw_rect returns before that can happen.
int32_t canvas_coord_end(int32_t start, uint32_t length) {
    int64_t end = static_cast<int64_t>(start) + length - 1;
    return static_cast<int32_t>(end > LV_COORD_MAX ? LV_COORD_MAX : end);
}

void canvas_draw_area(Canvas* canvas, const lv_area_t& area, Color fill, Color border, int32_t border_width) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = gui_module_color(fill);
    dsc.bg_opa = fill.a;
    dsc.border_color = gui_module_color(border);
    dsc.border_opa = border.a;
    dsc.border_width = border_width;
    lv_draw_rect(&canvas->layer, &dsc, &area);
}

} // namespace

extern "C" {

Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height) {
    kivo_check(width > 0 && height > 0);
    kivo_check(width <= canvas_max_side && height <= canvas_max_side);
    auto* canvas = gui_module_create<Canvas>(&canvas_class, parent);
    canvas->canvas = lv_canvas_create(widget_get_obj(&canvas->widget));
    // The stride can hold padding beyond 3 bytes per pixel, so the buffer is sized from it and not
    // from the width.
    uint32_t stride = lv_draw_buf_width_to_stride(width, LV_COLOR_FORMAT_RGB888);
    canvas->buffer = static_cast<uint8_t*>(kivo_malloc(static_cast<size_t>(stride) * height));
    lv_canvas_set_buffer(
        canvas->canvas,
        canvas->buffer,
        static_cast<int32_t>(width),
        static_cast<int32_t>(height),
        LV_COLOR_FORMAT_RGB888);
    canvas->fill_color = canvas_white;
    canvas->line_color = canvas_white;
    canvas->line_width = 1;
    return canvas;
}

void canvas_free(Canvas* canvas) {
    gui_module_checked(canvas);
    // Deleting inside an open begin would free the buffer while the layer still draws into it.
    kivo_check(canvas->draw_depth == 0);
    lv_obj_delete(widget_get_obj(&canvas->widget));
}

Widget* canvas_get_base(Canvas* canvas) {
    return &gui_module_checked(canvas)->widget;
}

void canvas_draw_begin(Canvas* canvas) {
    gui_module_checked(canvas);
    if(canvas->draw_depth++ == 0) lv_canvas_init_layer(canvas->canvas, &canvas->layer);
}

void canvas_draw_end(Canvas* canvas) {
    gui_module_checked(canvas);
    kivo_check(canvas->draw_depth > 0);
    // Finishing the layer waits for its queued drawing, so after the outermost end the buffer
    // holds the whole picture.
    if(--canvas->draw_depth == 0) lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    lv_obj_invalidate(canvas->canvas);
}

void canvas_clear(Canvas* canvas) {
    canvas_fill_with(gui_module_checked(canvas), Color{0, 0, 0, 0xFF});
}

void canvas_fill(Canvas* canvas) {
    canvas_fill_with(gui_module_checked(canvas), canvas->fill_color);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    gui_module_checked(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    gui_module_checked(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, uint32_t width) {
    gui_module_checked(canvas)->line_width = width;
}

void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y) {
    CanvasDrawScope scope(gui_module_checked(canvas));
    canvas_draw_area(canvas, lv_area_t{x, y, x, y}, canvas->line_color, canvas->line_color, 0);
}

void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    CanvasDrawScope scope(gui_module_checked(canvas));
    lv_draw_line_dsc_t dsc;
    lv_draw_line_dsc_init(&dsc);
    dsc.p1 = {x1, y1};
    dsc.p2 = {x2, y2};
    dsc.color = gui_module_color(canvas->line_color);
    dsc.opa = canvas->line_color.a;
    dsc.width = static_cast<int32_t>(canvas->line_width);
    lv_draw_line(&canvas->layer, &dsc);
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, uint32_t width, uint32_t height) {
    CanvasDrawScope scope(gui_module_checked(canvas));
    // Returning here still runs the scope's destructor, which keeps begin and end balanced.
    if(width == 0 || height == 0) return;
    lv_area_t area = {x, y, canvas_coord_end(x, width), canvas_coord_end(y, height)};
    canvas_draw_area(canvas, area, canvas->fill_color, canvas->line_color, static_cast<int32_t>(canvas->line_width));
}

} // extern "C"
