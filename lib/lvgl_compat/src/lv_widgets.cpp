// Widgets: image, canvas, bar and QR code.
#include <qrencode.h>

#include <cstring>

#include "lv_internal.hpp"

/* ---- image ---- */
namespace {
// Four widgets are built here on the object class system, each storing its state in a struct whose
// first member is its base, so one object pointer can be viewed at every level. Image and bar
// extend the plain object, canvas extends image, and QR code extends canvas. Image and bar do
// their drawing in event handlers; a canvas instead registers its pixel buffer as the image
// source, so the image handler shows whatever was written to it. Setters store the new state and
// usually invalidate the object, refreshing its cached sizes first where the geometry depends on
// the change. Source strings are owned copies, while buffers given to a plain canvas stay with the
// caller.
struct Image {
    lv_obj_t obj;
    const void * src;
    lv_image_src_t src_type;
    int32_t w;
    int32_t h;
    lv_color_format_t cf;
    int32_t scale_x;
    int32_t scale_y;
    int32_t rotation;
    lv_point_t pivot;   // -1: the centre of the image
    lv_point_t offset;
    lv_image_align_t align;
    lv_blend_mode_t blend_mode;
    bool antialias;
};
// The cast is valid because the object is the first member, and it also holds for canvases and QR
// codes, whose structs begin with an Image. The class is not checked, so callers must pass an
// object of the right kind.
Image * img_of(lv_obj_t * o) { return reinterpret_cast<Image *>(o); }

void image_constructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    Image * i = img_of(obj);
    i->src = nullptr;
    i->src_type = LV_IMAGE_SRC_UNKNOWN;
    i->cf = LV_COLOR_FORMAT_UNKNOWN;
    // Until a source is loaded the image size is taken from the object; lv_image_set_src replaces
    // it with the size in the header.
    i->w = lv_obj_get_width(obj);
    i->h = lv_obj_get_height(obj);
    i->scale_x = i->scale_y = LV_SCALE_NONE;
    // The centre is kept as a marker and worked out by pivot_of when drawing, so it follows later
    // changes of source size.
    i->pivot = {-1, -1};
    i->align = LV_IMAGE_ALIGN_CENTER;
    i->antialias = true;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

// File paths and symbols are copies made by lv_image_set_src and are freed here; a variable source
// belongs to the caller and is merely forgotten. Both fields are reset, so a second call frees
// nothing.
void free_src(Image * i)
{
    if(i->src_type == LV_IMAGE_SRC_FILE || i->src_type == LV_IMAGE_SRC_SYMBOL) lv_free(const_cast<void *>(i->src));
    i->src = nullptr;
    i->src_type = LV_IMAGE_SRC_UNKNOWN;
}

void image_destructor(const lv_obj_class_t *, lv_obj_t * obj) { free_src(img_of(obj)); }

// Each axis is resolved on its own: a 100 x 50 image with pivot {-1, 10} turns around {50, 10}.
lv_point_t pivot_of(const Image * i)
{
    return {i->pivot.x < 0 ? i->w / 2 : i->pivot.x, i->pivot.y < 0 ? i->h / 2 : i->pivot.y};
}

// Where the unscaled image lies and how it is scaled when the object is drawn.
void image_placement(lv_obj_t * obj, lv_area_t * area, int32_t * sx, int32_t * sy, lv_point_t * pivot)
{
    Image * i = img_of(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    *sx = i->scale_x;
    *sy = i->scale_y;
    *pivot = pivot_of(i);
    *area = {0, 0, i->w - 1, i->h - 1};
    // The scale is chosen so that the image fills the content area: 200 pixels of content over a
    // 100 pixel image gives 2 * LV_SCALE_NONE. An empty image would divide by zero, so it keeps
    // the neutral scale. The scale set by the user is ignored in this mode.
    if(i->align == LV_IMAGE_ALIGN_STRETCH) {
        *sx = i->w ? lv_area_get_width(&content) * LV_SCALE_NONE / i->w : LV_SCALE_NONE;
        *sy = i->h ? lv_area_get_height(&content) * LV_SCALE_NONE / i->h : LV_SCALE_NONE;
        *pivot = {0, 0};
        // With the pivot at the image's own top left corner, scaling grows right and down from the
        // content corner and ends at its far edges.
        lv_area_move(area, content.x1, content.y1);
    }
    else {
        lv_align_t a = LV_ALIGN_CENTER;
        // The cast relies on the image alignments in this range having the same numbers as the
        // object alignments. Modes outside it, such as auto transform, keep the centre.
        if(i->align >= LV_IMAGE_ALIGN_TOP_LEFT && i->align <= LV_IMAGE_ALIGN_RIGHT_MID) a = (lv_align_t)i->align;
        if(i->align == LV_IMAGE_ALIGN_TILE) a = LV_ALIGN_TOP_LEFT;
        lv_area_align(&content, area, a, 0, 0);
    }
    // The offset comes last, so it shifts the image in screen pixels whatever the alignment.
    lv_area_move(area, i->offset.x, i->offset.y);
}

void image_event(const lv_obj_class_t *, lv_event_t * e)
{
    // The base handler runs first, and a result other than OK means the object must not be touched
    // further. The image class is named explicitly because canvases also reach this handler: the
    // lookup of the base has to start from this level, not from the object's own class.
    if(lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    Image * i = img_of(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_GET_SELF_SIZE: {
            auto * p = static_cast<lv_point_t *>(lv_event_get_param(e));
            // Only this mode lets the scale change the content size: 100 pixels at twice
            // LV_SCALE_NONE report 200. In the others, scaling leaves the layout alone.
            if(i->align == LV_IMAGE_ALIGN_AUTO_TRANSFORM) {
                p->x = i->w * i->scale_x / LV_SCALE_NONE;
                p->y = i->h * i->scale_y / LV_SCALE_NONE;
            }
            else {
                p->x = i->w;
                p->y = i->h;
            }
            break;
        }
        case LV_EVENT_REFR_EXT_DRAW_SIZE: {
            if(i->align == LV_IMAGE_ALIGN_STRETCH) break;
            // The image grows around its middle, so each side needs half the growth plus one pixel
            // for rounding. A 100 pixel image at double scale needs (200 - 100) / 2 + 1 = 51.
            // Shrinking can give a negative result, which is raised to 0 below.
            int32_t ex = (i->w * i->scale_x / LV_SCALE_NONE - i->w) / 2 + 1;
            int32_t ey = (i->h * i->scale_y / LV_SCALE_NONE - i->h) / 2 + 1;
            // At neutral scale nothing is requested, otherwise the rounding pixel would enlarge
            // every image's redraw area.
            if(i->scale_x != LV_SCALE_NONE || i->scale_y != LV_SCALE_NONE)
                lv_event_set_ext_draw_size(e, LV_MAX(0, LV_MAX(ex, ey)));
            break;
        }
        case LV_EVENT_SIZE_CHANGED: lv_obj_refresh_ext_draw_size(obj); break;
        case LV_EVENT_DRAW_MAIN: {
            if(!i->src || (i->src_type != LV_IMAGE_SRC_FILE && i->src_type != LV_IMAGE_SRC_VARIABLE)) break;
            if(i->w == 0 || i->h == 0) break;
            lv_draw_image_dsc_t d;
            lv_draw_image_dsc_init(&d);
            lv_obj_init_draw_image_dsc(obj, LV_PART_MAIN, &d);
            if(d.opa <= LV_OPA_MIN) break;
            lv_area_t area;
            // Scale and pivot are written straight into the descriptor, since stretch mode
            // replaces the stored ones.
            image_placement(obj, &area, &d.scale_x, &d.scale_y, &d.pivot);
            d.src = i->src;
            d.rotation = i->rotation;
            d.antialias = i->antialias;
            d.blend_mode = i->blend_mode;
            d.image_area = area;
            lv_layer_t * layer = lv_event_get_layer(e);
            // Without an ext draw size the drawing stays inside the object's coordinates.
            lv_area_t clip_ori = layer->_clip_area;
            // The clip is the object's box widened by its extra draw size, so an image moved by a
            // large offset is cut off instead of painting over its neighbours.
            lv_area_t clip = obj->coords;
            lv_area_increase(&clip, lvc::attr(obj).ext_draw_size, lvc::attr(obj).ext_draw_size);
            // The intersection is stored in the layer itself, and nothing is drawn when it is
            // empty. The saved clip is restored in both cases, because later drawing uses the same
            // layer.
            if(lv_area_intersect(&layer->_clip_area, &clip_ori, &clip)) lv_draw_image(layer, &d, &area);
            layer->_clip_area = clip_ori;
            break;
        }
        default: break;
    }
}
}  // namespace

// Content sizing makes the object ask for its self size, which image_event answers from the
// source. The instance size must cover the whole struct, as the image fields lie behind the base
// object.
const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Image),
    .theme_inheritable = 1,
};

// Creation has two steps: the first allocates the instance for the class and the second
// initialises it through the constructors, so the object is not usable in between.
lv_obj_t * lv_image_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A null or unrecognised source drops the current one, but a recognised source whose header cannot
// be read leaves the old image in place. For that reason the header is read before any field
// changes.
void lv_image_set_src(lv_obj_t * obj, const void * src)
{
    Image * i = img_of(obj);
    // The old area is invalidated now, before a new size can move its borders.
    lv_obj_invalidate(obj);
    lv_image_src_t type = lv_image_src_get_type(src);
    if(type == LV_IMAGE_SRC_UNKNOWN) {
        if(src) LV_LOG_WARN("unknown image type");
        free_src(i);
        return;
    }
    lv_image_header_t header;
    if(lv_image_decoder_get_info(src, &header) != LV_RESULT_OK) {
        // Only a file source is known to be a printable string here; a variable source points to
        // an image descriptor.
        LV_LOG_WARN("failed to get image info: %s", type == LV_IMAGE_SRC_FILE ? static_cast<const char *>(src) : "");
        return;
    }
    if(type == LV_IMAGE_SRC_VARIABLE) {
        // Setting the same pointer again skips the release but still updates the size below, which
        // matters when the descriptor was changed in place.
        if(i->src != src) free_src(i);
        i->src = src;
    }
    else if(i->src != src) {
        // The copy is made before the old string is freed, because the new source may point into
        // it.
        const char * copy = lv_strdup(static_cast<const char *>(src));
        free_src(i);
        i->src = copy;
    }
    // The type is stored after free_src, which would have reset it to unknown.
    i->src_type = type;
    i->w = header.w;
    i->h = header.h;
    i->cf = (lv_color_format_t)header.cf;
    lv_obj_refresh_self_size(obj);
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
}

const void * lv_image_get_src(lv_obj_t * obj) { return img_of(obj)->src; }
void lv_image_set_offset_x(lv_obj_t * obj, int32_t x) { img_of(obj)->offset.x = x; lv_obj_invalidate(obj); }
void lv_image_set_offset_y(lv_obj_t * obj, int32_t y) { img_of(obj)->offset.y = y; lv_obj_invalidate(obj); }
// The area is invalidated before and after, since the image may cover different pixels at each
// scale. Factors below 1 are raised to 1, which also catches an unsigned zoom too large for
// int32_t that turned negative in the cast.
static void scale_update(lv_obj_t * obj, int32_t sx, int32_t sy)
{
    Image * i = img_of(obj);
    lv_obj_invalidate(obj);
    i->scale_x = LV_MAX(1, sx);
    i->scale_y = LV_MAX(1, sy);
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}
void lv_image_set_scale(lv_obj_t * obj, uint32_t zoom) { scale_update(obj, (int32_t)zoom, (int32_t)zoom); }
// The other axis is passed with its current value, so it stays as it was.
void lv_image_set_scale_x(lv_obj_t * obj, uint32_t zoom) { scale_update(obj, (int32_t)zoom, img_of(obj)->scale_y); }
void lv_image_set_scale_y(lv_obj_t * obj, uint32_t zoom) { scale_update(obj, img_of(obj)->scale_x, (int32_t)zoom); }
void lv_image_set_rotation(lv_obj_t * obj, int32_t angle) { img_of(obj)->rotation = angle; lv_obj_invalidate(obj); }
// A negative coordinate brings back the centre on that axis.
void lv_image_set_pivot(lv_obj_t * obj, int32_t x, int32_t y) { img_of(obj)->pivot = {x, y}; lv_obj_invalidate(obj); }
void lv_image_set_antialias(lv_obj_t * obj, bool antialias) { img_of(obj)->antialias = antialias; }
// Both sizes are refreshed because image_event treats stretch and auto transform differently from
// the other modes.
void lv_image_set_inner_align(lv_obj_t * obj, lv_image_align_t align)
{
    img_of(obj)->align = align;
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}
void lv_image_set_blend_mode(lv_obj_t * obj, lv_blend_mode_t blend_mode) { img_of(obj)->blend_mode = blend_mode; lv_obj_invalidate(obj); }
// This is the horizontal factor; it speaks for both axes only while they are equal.
int32_t lv_image_get_scale(lv_obj_t * obj) { return img_of(obj)->scale_x; }
lv_image_align_t lv_image_get_inner_align(lv_obj_t * obj) { return img_of(obj)->align; }
// The size is that of the source, before any scaling.
int32_t lv_image_get_src_width(lv_obj_t * obj) { return img_of(obj)->w; }
int32_t lv_image_get_src_height(lv_obj_t * obj) { return img_of(obj)->h; }

/* ---- canvas ---- */
namespace {
// The image must stay first for img_of to work on a canvas. draw_buf points either to a caller's
// descriptor or to static_buf, which describes raw memory given to lv_canvas_set_buffer.
struct Canvas {
    Image img;
    lv_draw_buf_t static_buf;
    lv_draw_buf_t * draw_buf;
};
Canvas * cv_of(lv_obj_t * o) { return reinterpret_cast<Canvas *>(o); }

void canvas_constructor(const lv_obj_class_t *, lv_obj_t * obj) { cv_of(obj)->draw_buf = nullptr; }
void canvas_destructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    // The source is the canvas's own buffer descriptor: the image must not keep a pointer to it.
    img_of(obj)->src = nullptr;
    // The unknown type also keeps free_src from releasing anything for a canvas.
    img_of(obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
}
}  // namespace

// There is no event handler at this level, since the image's handler does the sizing and drawing.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = 1,
};

lv_obj_t * lv_canvas_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// The canvas borrows the buffer, so it must outlive the canvas or be replaced first. With null the
// canvas has no buffer, and the pixel functions return early.
void lv_canvas_set_draw_buf(lv_obj_t * obj, lv_draw_buf_t * draw_buf)
{
    cv_of(obj)->draw_buf = draw_buf;
    img_of(obj)->src = nullptr;  // same pointer again: the header is read anew
    img_of(obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_image_set_src(obj, draw_buf);
}

// The memory stays with the caller and must hold the palette as well as the rows: a two-colour
// format needs 2 * 4 = 8 bytes on top of stride * h. A further call reuses the same descriptor, so
// a pointer obtained earlier from lv_canvas_get_draw_buf then describes the new memory.
void lv_canvas_set_buffer(lv_obj_t * obj, void * buf, int32_t w, int32_t h, lv_color_format_t cf)
{
    Canvas * c = cv_of(obj);
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)w, cf);
    uint32_t size = stride * (uint32_t)h + (uint32_t)LV_COLOR_INDEXED_PALETTE_SIZE(cf) * 4;
    lv_draw_buf_init(&c->static_buf, (uint32_t)w, (uint32_t)h, cf, stride, buf, size);
    lv_canvas_set_draw_buf(obj, &c->static_buf);
}

lv_draw_buf_t * lv_canvas_get_draw_buf(lv_obj_t * obj) { return cv_of(obj)->draw_buf; }
// The cast relies on both descriptors sharing their layout. The result is a view of the live
// buffer, not a snapshot.
lv_image_dsc_t * lv_canvas_get_image(lv_obj_t * obj) { return reinterpret_cast<lv_image_dsc_t *>(cv_of(obj)->draw_buf); }
const void * lv_canvas_get_buf(lv_obj_t * obj) { return cv_of(obj)->draw_buf ? cv_of(obj)->draw_buf->data : nullptr; }

void lv_canvas_set_palette(lv_obj_t * obj, uint8_t index, lv_color32_t color)
{
    lv_draw_buf_t * b = cv_of(obj)->draw_buf;
    // Formats without a palette have a palette size of 0, so every index is rejected for them.
    if(!b || index >= LV_COLOR_INDEXED_PALETTE_SIZE(b->header.cf)) return;
    // The palette sits at the start of the data with 4 bytes per entry, so entry 1 begins at byte
    // 4.
    memcpy(b->data + index * 4, &color, 4);
    lv_obj_invalidate(obj);
}

// Coordinates are not checked here, so the caller must keep them inside the buffer. It does not
// invalidate either, which lets bulk writers request a single redraw at the end.
static void put_px(lv_draw_buf_t * b, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa)
{
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    auto * p = static_cast<uint8_t *>(lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y));
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        // Pixels are packed from the highest bit down. With 1 bit per pixel, x = 10 is the third
        // pixel of its byte, so the shift is 8 - 1 - 2 = 5.
        uint32_t shift = 8 - bpp - (((uint32_t)x * bpp) & 7);
        // The palette index is taken from the blue channel, so lv_color_make(0, 0, 1) selects
        // entry 1. Neighbouring pixels in the byte are kept, and opacity has no effect.
        uint32_t mask = (1u << bpp) - 1;
        *p = (uint8_t)((*p & ~(mask << shift)) | ((color.blue & mask) << shift));
        return;
    }
    switch(cf) {
        // An alpha-only format stores the opacity and ignores the colour.
        case LV_COLOR_FORMAT_A8: *p = opa; break;
        case LV_COLOR_FORMAT_L8: *p = lv_color_luminance(color); break;
        case LV_COLOR_FORMAT_RGB565: {
            // The low byte goes first, whatever the byte order of the processor.
            uint16_t v = lv_color_to_u16(color);
            p[0] = (uint8_t)v;
            p[1] = (uint8_t)(v >> 8);
            break;
        }
        case LV_COLOR_FORMAT_RGB888: p[0] = color.blue; p[1] = color.green; p[2] = color.red; break;
        case LV_COLOR_FORMAT_XRGB8888: p[0] = color.blue; p[1] = color.green; p[2] = color.red; p[3] = 0xFF; break;
        case LV_COLOR_FORMAT_ARGB8888: p[0] = color.blue; p[1] = color.green; p[2] = color.red; p[3] = opa; break;
        // Channels are scaled by the opacity before storing: 200 at opacity 128 becomes 200 * 128
        // / 255 = 100.
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            p[0] = (uint8_t)(color.blue * opa / 255);
            p[1] = (uint8_t)(color.green * opa / 255);
            p[2] = (uint8_t)(color.red * opa / 255);
            p[3] = opa;
            break;
        default: break;
    }
}

void lv_canvas_set_px(lv_obj_t * obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa)
{
    lv_draw_buf_t * b = cv_of(obj)->draw_buf;
    // Negative values are rejected before put_px casts them to unsigned, where they would become
    // huge offsets.
    if(!b || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return;
    put_px(b, x, y, color, opa);
    lv_obj_invalidate(obj);
}

// A missing buffer or a position outside it yields transparent black, which a caller cannot tell
// from a real pixel of that value.
lv_color32_t lv_canvas_get_px(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_draw_buf_t * b = cv_of(obj)->draw_buf;
    lv_color32_t r = {0, 0, 0, 0};
    if(!b || x < 0 || y < 0 || x >= (int32_t)b->header.w || y >= (int32_t)b->header.h) return r;
    lv_color_format_t cf = (lv_color_format_t)b->header.cf;
    auto * p = static_cast<const uint8_t *>(lv_draw_buf_goto_xy(b, (uint32_t)x, (uint32_t)y));
    if(LV_COLOR_FORMAT_IS_INDEXED(cf)) {
        uint32_t bpp = lv_color_format_get_bpp(cf);
        uint32_t idx = (*p >> (8 - bpp - (((uint32_t)x * bpp) & 7))) & ((1u << bpp) - 1);
        // For indexed formats the result is the palette colour, not the index. Copying the bytes
        // avoids any assumption about alignment.
        memcpy(&r, b->data + idx * 4, 4);
        return r;
    }
    switch(cf) {
        case LV_COLOR_FORMAT_A8: return lv_color32_make(0, 0, 0, *p);
        case LV_COLOR_FORMAT_L8: return lv_color32_make(*p, *p, *p, 255);
        case LV_COLOR_FORMAT_RGB888: return lv_color32_make(p[2], p[1], p[0], 255);
        case LV_COLOR_FORMAT_XRGB8888: return lv_color32_make(p[2], p[1], p[0], 255);
        case LV_COLOR_FORMAT_ARGB8888:
        // Premultiplied channels come back as stored, without dividing by the alpha again.
        case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: return lv_color32_make(p[2], p[1], p[0], p[3]);
        default: return r;
    }
}

// On an indexed canvas the blue channel is the index to fill with, and the palette is left alone.
void lv_canvas_fill_bg(lv_obj_t * obj, lv_color_t color, lv_opa_t opa)
{
    lv_draw_buf_t * b = cv_of(obj)->draw_buf;
    if(!b) return;
    for(uint32_t y = 0; y < b->header.h; y++)
        for(uint32_t x = 0; x < b->header.w; x++) put_px(b, (int32_t)x, (int32_t)y, color, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t * canvas, lv_layer_t * layer)
{
    lv_draw_buf_t * b = cv_of(canvas)->draw_buf;
    // The layer is cleared first, so on a canvas without a buffer the caller gets one whose
    // draw_buf is null.
    memset(layer, 0, sizeof(*layer));
    if(!b) return;
    layer->draw_buf = b;
    layer->color_format = (lv_color_format_t)b->header.cf;
    // Areas include their last pixel, so a 100 x 50 canvas spans {0, 0, 99, 49}. Drawing uses
    // coordinates relative to the canvas, not the screen.
    layer->buf_area = {0, 0, (int32_t)b->header.w - 1, (int32_t)b->header.h - 1};
    layer->_clip_area = layer->buf_area;
}

void lv_canvas_finish_layer(lv_obj_t * canvas, lv_layer_t * layer)
{
    LV_UNUSED(layer);  // drawing happened at once
    lv_obj_invalidate(canvas);
}

/* ---- bar ---- */
namespace {
// cur_value is the target and shown_value is what gets painted; they differ only while an
// animation runs. The setters keep cur_value between the minimum and maximum.
struct Bar {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    int32_t shown_value;   // follows cur_value, animated
    lv_bar_mode_t mode;
    lv_bar_orientation_t orientation;
};
// Dropping const lets the read-only getters share this helper with the setters.
Bar * bar_of(const lv_obj_t * o) { return reinterpret_cast<Bar *>(const_cast<lv_obj_t *>(o)); }

void bar_constructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    Bar * b = bar_of(obj);
    b->min_value = 0;
    b->max_value = 100;
    b->start_value = 0;
    b->cur_value = 0;
    b->shown_value = 0;
    b->mode = LV_BAR_MODE_NORMAL;
    b->orientation = LV_BAR_ORIENTATION_AUTO;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// The animation passes the object as its variable. Only the painted value moves, so the getters
// already report the target.
void bar_anim_exec(void * obj, int32_t v)
{
    bar_of(static_cast<lv_obj_t *>(obj))->shown_value = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(obj));
}

void bar_draw_indic(lv_obj_t * obj, lv_layer_t * layer)
{
    Bar * b = bar_of(obj);
    int32_t range = b->max_value - b->min_value;
    // An empty range, such as minimum equal to maximum, would divide by zero below, so no
    // indicator is drawn.
    if(range <= 0) return;
    lv_area_t bar = obj->coords;
    bar.x1 += lv_obj_get_style_pad_left(obj, 0);
    bar.x2 -= lv_obj_get_style_pad_right(obj, 0);
    bar.y1 += lv_obj_get_style_pad_top(obj, 0);
    bar.y2 -= lv_obj_get_style_pad_bottom(obj, 0);
    bool hor = b->orientation == LV_BAR_ORIENTATION_HORIZONTAL ||
               (b->orientation == LV_BAR_ORIENTATION_AUTO && lv_area_get_width(&bar) >= lv_area_get_height(&bar));
    int32_t len = hor ? lv_area_get_width(&bar) : lv_area_get_height(&bar);
    // The indicator starts at the minimum, at the start value in range mode, or at zero in
    // symmetrical mode. Zero is clamped, so a range of 10 to 100 starts at 10.
    int32_t start = b->mode == LV_BAR_MODE_RANGE ? b->start_value : b->mode == LV_BAR_MODE_SYMMETRICAL ? LV_CLAMP(b->min_value, 0, b->max_value) : b->min_value;
    // Animation steps write shown_value without a check, so it is clamped here to stay inside the
    // bar.
    int32_t v = LV_CLAMP(b->min_value, b->shown_value, b->max_value);
    // Sorting the ends lets the indicator extend below its start, as a negative value does in
    // symmetrical mode.
    int32_t lo = LV_MIN(start, v), hi = LV_MAX(start, v);
    // The product is computed in 64 bits because length times a wide range can overflow 32. For a
    // length of 200 and a range of 0 to 100, the value 25 in normal mode gives p1 = 0 and p2 = 50.
    int32_t p1 = (int32_t)((int64_t)len * (lo - b->min_value) / range);
    int32_t p2 = (int32_t)((int64_t)len * (hi - b->min_value) / range);
    if(p2 <= p1) return;
    lv_area_t indic = bar;
    if(hor) {
        indic.x1 = bar.x1 + p1;
        indic.x2 = bar.x1 + p2 - 1;
    }
    else {
        // Screen y grows downwards, so a vertical bar fills from the bottom. With y2 = 199 and p2
        // = 50, the indicator covers rows 150 to 199.
        indic.y2 = bar.y2 - p1;
        indic.y1 = bar.y2 - p2 + 1;
    }
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &d);
    lv_draw_rect(layer, &d, &indic);
}

void bar_event(const lv_obj_class_t *, lv_event_t * e)
{
    // Calling the base first puts its background drawing beneath the indicator.
    if(lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    if(lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) bar_draw_indic(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
}
}  // namespace

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Bar),
    .theme_inheritable = 1,
};

lv_obj_t * lv_bar_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t * obj, int32_t value, lv_anim_enable_t anim)
{
    Bar * b = bar_of(obj);
    value = LV_CLAMP(b->min_value, value, b->max_value);
    // Repeating the current target returns early, so an animation already heading there carries on
    // undisturbed.
    if(b->cur_value == value) return;
    b->cur_value = value;
    uint32_t t = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
    if(anim == LV_ANIM_ON && t > 0) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_exec_cb(&a, bar_anim_exec);
        // Starting from the painted value avoids a jump when a new target arrives during a running
        // animation.
        lv_anim_set_values(&a, b->shown_value, value);
        lv_anim_set_duration(&a, t);
        lv_anim_start(&a);
    }
    else {
        // A running animation must be removed, or its next step would overwrite the value set
        // here.
        lv_anim_delete(obj, bar_anim_exec);
        b->shown_value = value;
        lv_obj_invalidate(obj);
    }
}

// The upper limit is the current value, not the maximum, so set the value first when both change:
// at value 40, a start of 60 becomes 40. The change shows at once whatever anim says.
void lv_bar_set_start_value(lv_obj_t * obj, int32_t start_value, lv_anim_enable_t anim)
{
    LV_UNUSED(anim);
    Bar * b = bar_of(obj);
    b->start_value = LV_CLAMP(b->min_value, start_value, b->cur_value);
    lv_obj_invalidate(obj);
}

// Swapped limits are put in order, then the stored values are clamped into the new range: value 80
// becomes 50 for 0 to 50. The painted value jumps there without animation.
void lv_bar_set_range(lv_obj_t * obj, int32_t min, int32_t max)
{
    Bar * b = bar_of(obj);
    if(min > max) std::swap(min, max);
    b->min_value = min;
    b->max_value = max;
    b->start_value = LV_CLAMP(min, b->start_value, max);
    b->cur_value = LV_CLAMP(min, b->cur_value, max);
    b->shown_value = b->cur_value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t * obj, lv_bar_mode_t mode) { bar_of(obj)->mode = mode; lv_obj_invalidate(obj); }
void lv_bar_set_orientation(lv_obj_t * obj, lv_bar_orientation_t o) { bar_of(obj)->orientation = o; lv_obj_invalidate(obj); }
int32_t lv_bar_get_value(const lv_obj_t * obj) { return bar_of(obj)->cur_value; }
int32_t lv_bar_get_start_value(const lv_obj_t * obj) { return bar_of(obj)->start_value; }
int32_t lv_bar_get_min_value(const lv_obj_t * obj) { return bar_of(obj)->min_value; }
int32_t lv_bar_get_max_value(const lv_obj_t * obj) { return bar_of(obj)->max_value; }
lv_bar_mode_t lv_bar_get_mode(lv_obj_t * obj) { return bar_of(obj)->mode; }

/* ---- QR code ---- */
namespace {
// The colours are kept here because a new buffer needs its palette written again.
struct QrCode {
    Canvas canvas;
    lv_color_t dark;
    lv_color_t light;
};
QrCode * qr_of(lv_obj_t * o) { return reinterpret_cast<QrCode *>(o); }

// The colours come before the size, since lv_qrcode_set_size writes them into the palette of the
// buffer it creates.
void qr_constructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    QrCode * q = qr_of(obj);
    q->dark = lv_color_black();
    q->light = lv_color_white();
    lv_qrcode_set_size(obj, LV_DPI_DEF);
}
// Unlike a plain canvas, a QR code owns its draw buffer. The canvas and image pointers are cleared
// before the buffer is destroyed, so neither is left pointing at freed memory.
void qr_destructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    lv_draw_buf_t * b = qr_of(obj)->canvas.draw_buf;
    qr_of(obj)->canvas.draw_buf = nullptr;
    img_of(obj)->src = nullptr;
    img_of(obj)->src_type = LV_IMAGE_SRC_UNKNOWN;
    lv_draw_buf_destroy(b);
}
}  // namespace

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_canvas_class,
    .constructor_cb = qr_constructor,
    .destructor_cb = qr_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "qrcode",
    .width_def = 0,
    .height_def = 0,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(QrCode),
    .theme_inheritable = 1,
};

lv_obj_t * lv_qrcode_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Index 0 is light and index 1 is dark. Pixels store only the index, so changing a colour repaints
// an existing code without encoding it again.
static void qr_apply_palette(lv_obj_t * obj)
{
    QrCode * q = qr_of(obj);
    lv_canvas_set_palette(obj, 0, lv_color_to_32(q->light, LV_OPA_COVER));
    lv_canvas_set_palette(obj, 1, lv_color_to_32(q->dark, LV_OPA_COVER));
}

// The canvas is switched to the new buffer before the old one is destroyed, so the image source
// never refers to freed memory. The old code is not carried over; call lv_qrcode_update
// afterwards.
void lv_qrcode_set_size(lv_obj_t * obj, int32_t size)
{
    QrCode * q = qr_of(obj);
    lv_draw_buf_t * old = q->canvas.draw_buf;
    lv_draw_buf_t * b = lv_draw_buf_create((uint32_t)size, (uint32_t)size, LV_COLOR_FORMAT_I1, 0);
    lv_canvas_set_draw_buf(obj, b);
    lv_draw_buf_destroy(old);
    qr_apply_palette(obj);
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_dark_color(lv_obj_t * obj, lv_color_t color) { qr_of(obj)->dark = color; qr_apply_palette(obj); }
void lv_qrcode_set_light_color(lv_obj_t * obj, lv_color_t color) { qr_of(obj)->light = color; qr_apply_palette(obj); }

// Every check comes before the buffer is cleared, so a failed update leaves the previous code on
// screen.
lv_result_t lv_qrcode_update(lv_obj_t * obj, const void * data, uint32_t data_len)
{
    lv_draw_buf_t * b = qr_of(obj)->canvas.draw_buf;
    if(!b || data_len == 0) return LV_RESULT_INVALID;
    // Version 0 lets the library pick the smallest symbol that holds the data. The result is
    // allocated, so each path after this must free it.
    QRcode * qr = QRcode_encodeData((int)data_len, static_cast<const unsigned char *>(data), 0, QR_ECLEVEL_M);
    if(!qr) {
        LV_LOG_WARN("data too long to encode");
        return LV_RESULT_INVALID;
    }
    int32_t size = (int32_t)b->header.w;
    int32_t modules = qr->width;
    // A whole number of pixels per module keeps all modules equally large. For 130 pixels and 25
    // modules the scale is 5, and the 5 spare pixels leave a margin of 2 before the code and 3
    // after it.
    int32_t scale = size / modules;
    if(scale <= 0) {
        LV_LOG_WARN("the QR code does not fit in %d pixels", (int)size);
        QRcode_free(qr);
        return LV_RESULT_INVALID;
    }
    // Cleared pixels have index 0, the light colour, so only dark modules need drawing.
    lv_draw_buf_clear(b, nullptr);
    int32_t margin = (size - modules * scale) / 2;
    for(int32_t my = 0; my < modules; my++) {
        for(int32_t mx = 0; mx < modules; mx++) {
            // The lowest bit of a module byte marks it dark; the other bits describe its role in
            // the symbol.
            if(!(qr->data[my * modules + mx] & 1)) continue;
            // Each module becomes a square of scale x scale pixels. Since modules * scale never
            // exceeds the buffer size, put_px stays in bounds without a check.
            for(int32_t y = 0; y < scale; y++)
                for(int32_t x = 0; x < scale; x++)
                    put_px(b, margin + mx * scale + x, margin + my * scale + y, lv_color_make(0, 0, 1), LV_OPA_COVER);
        }
    }
    QRcode_free(qr);
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}
