/* Images, draw buffers, fonts, text and the drawing primitives. */
#ifndef LV_DRAW_H
#define LV_DRAW_H

#include "lv_misc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- images and draw buffers ---- */
#define LV_IMAGE_HEADER_MAGIC (0x19)
/* Each value is a separate bit, so flags combine with OR. They are stored in the 16-bit `flags`
   field of lv_image_header_t, which leaves no room for a bit above 0x8000. */
typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
} lv_image_flags_t;

/* The bit-fields group into three 32-bit words: 8+8+16, 16+16 and 16+16. Width, height and stride
   each stop at 65535, and a larger value is cut to its low 16 bits on assignment. Note that the
   stride counts bytes, so it reaches the limit before the width does in formats wider than 8 bits
   per pixel. */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t * data;
    const void * reserved;
    const void * reserved_2;
} lv_image_dsc_t;

/* Layout-compatible with lv_image_dsc_t, so a draw buffer is also an image source. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t * data;
    /* Takes the slot of `reserved` in lv_image_dsc_t, as `handlers` takes that of `reserved_2`.
       Adding or moving a member in only one of the two structs would shift `data` or the slots
       after it and break reading a draw buffer as an image. */
    void * unaligned_data;
    const void * handlers;
} lv_draw_buf_t;

/* The caller supplies the semicolon here, unlike LV_FONT_DECLARE, whose expansion already ends in
   one. */
#define LV_IMAGE_DECLARE(var_name) extern const lv_image_dsc_t var_name
/* Bytes per row: the row's bits rounded up to a whole byte, with no further alignment. Ten pixels
   at 1 bpp give (10 + 7) >> 3 = 2 bytes. */
#define LV_DRAW_BUF_STRIDE(w, cf) ((((w) * lv_color_format_get_bpp(cf)) + 7) >> 3)
#define LV_DRAW_BUF_SIZE(w, h, cf) (LV_DRAW_BUF_STRIDE(w, cf) * (h))
/* `stride` is the byte alignment of a row, not its length, and must not be zero because it
   divides. Each row is rounded up before multiplying by the height: w=10, bpp=16, stride=64 gives
   20 bytes, rounded to 64, times h. The argument is evaluated three times, so it should have no
   side effects. */
#define LV_CANVAS_BUF_SIZE(w, h, bpp, stride) (((((w) * (bpp) + 7) >> 3) + (stride)-1) / (stride) * (stride) * (h))

uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
lv_result_t lv_draw_buf_init(lv_draw_buf_t * draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void * data, uint32_t data_size);
lv_draw_buf_t * lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t * draw_buf);
void lv_draw_buf_clear(lv_draw_buf_t * draw_buf, const lv_area_t * a);
void * lv_draw_buf_goto_xy(const lv_draw_buf_t * buf, uint32_t x, uint32_t y);

/* ---- gradients ---- */
#define LV_GRADIENT_MAX_STOPS 2
typedef enum { LV_GRAD_DIR_NONE = 0, LV_GRAD_DIR_VER, LV_GRAD_DIR_HOR } lv_grad_dir_t;
typedef struct { lv_color_t color; lv_opa_t opa; uint8_t frac; } lv_gradient_stop_t;
/* `stops` has a fixed size, so `stops_count` must not exceed LV_GRADIENT_MAX_STOPS. */
typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    lv_grad_dir_t dir : 3;
} lv_grad_dsc_t;
/** The colour and opacity at `frac` of a gradient spanning `range` pixels. */
void lv_gradient_color_calculate(const lv_grad_dsc_t * dsc, int32_t range, int32_t frac, lv_color_t * color_out,
                                 lv_opa_t * opa_out);

typedef enum {
    LV_BLEND_MODE_NORMAL = 0, LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE, LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

/* ---- fonts ---- */
typedef struct _lv_font_t lv_font_t;
/* The numeric value equals the bits per pixel of the glyph's alpha, for example 4 for A4. */
typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0, LV_FONT_GLYPH_FORMAT_A1 = 0x01, LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04, LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;
enum { LV_FONT_SUBPX_NONE, LV_FONT_SUBPX_HOR, LV_FONT_SUBPX_VER, LV_FONT_SUBPX_BOTH };
enum { LV_FONT_KERNING_NORMAL, LV_FONT_KERNING_NONE };

/* Carries the result of the glyph lookup to the bitmap step. lv_font_get_glyph_bitmap takes no
   font argument, so the descriptor has to be filled first and `resolved_font` must name the font
   that supplied the glyph, which may be a fallback. */
typedef struct {
    const lv_font_t * resolved_font;
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    /* The two members share storage, so writing one overwrites the other. */
    union { uint32_t index; const void * src; } gid;
    void * entry;
} lv_font_glyph_dsc_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t *, lv_font_glyph_dsc_t *, uint32_t letter, uint32_t letter_next);
    /** Fills `draw_buf` with the glyph as A8 and returns its pixels. */
    const void * (*get_glyph_bitmap)(lv_font_glyph_dsc_t *, lv_draw_buf_t *);
    void (*release_glyph)(const lv_font_t *, lv_font_glyph_dsc_t *);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void * dsc;
    /* Next font to try when this one lacks a letter. The fonts form a linked chain, which must end
       in null and not loop back. */
    const lv_font_t * fallback;
    void * user_data;
};
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;

bool lv_font_get_glyph_dsc(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t letter, uint32_t letter_next);
const void * lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t * font, uint32_t letter, uint32_t letter_next);
/* A null font gives a height of 0 instead of being dereferenced. */
static inline int32_t lv_font_get_line_height(const lv_font_t * font) { return font ? font->line_height : 0; }

/* The plain ("fmt_txt") font format of generated font tables. */
typedef struct {
    /* Index and advance share one 32-bit word. The index can reach 1048575, and the advance 4095,
       which is just under 256 px; an advance of 136 means 8.5 px. */
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12;   /* advance in 1/16 px */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

/* Selects how a code point becomes a glyph id. The FORMAT0 kinds index by distance from
   `range_start`, while the SPARSE kinds search `unicode_list`. The TINY kinds need no offset list:
   with range_start 0x20 and glyph_id_start 1, FORMAT0_TINY maps 0x41 to 1 + 0x21 = 34. */
typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    /* Entries are offsets from `range_start`, not full code points, which lets 16 bits serve high
       ranges. They must be in ascending order for the search. */
    const uint16_t * unicode_list;
    /* Untyped because the element width depends on `type`: 8-bit for FORMAT0_FULL, 16-bit for
       SPARSE_FULL. */
    const void * glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef enum { LV_FONT_FMT_TXT_PLAIN = 0, LV_FONT_FMT_TXT_COMPRESSED = 1 } lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t * glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t * glyph_dsc;
    const lv_font_fmt_txt_cmap_t * cmaps;
    const void * kern_dsc;
    uint16_t kern_scale;
    /* This and the next three fields fill 16 bits exactly (9+4+1+2), so a font can have at most
       511 character maps. */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

/* Has the same signature as `get_glyph_dsc` in lv_font_t, so a font table can store it there
   directly. */
bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t * font, lv_font_glyph_dsc_t * dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
const void * lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t * g_dsc, lv_draw_buf_t * draw_buf);

/* ---- text ---- */
typedef enum {
    LV_TEXT_FLAG_NONE = 0x00, LV_TEXT_FLAG_RECOLOR = 0x01, LV_TEXT_FLAG_EXPAND = 0x02, LV_TEXT_FLAG_FIT = 0x04,
} lv_text_flag_t;
typedef enum { LV_TEXT_ALIGN_AUTO, LV_TEXT_ALIGN_LEFT, LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT } lv_text_align_t;
typedef enum {
    LV_TEXT_DECOR_NONE = 0x00, LV_TEXT_DECOR_UNDERLINE = 0x01, LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;
typedef enum { LV_BASE_DIR_LTR = 0x00, LV_BASE_DIR_RTL = 0x01, LV_BASE_DIR_AUTO = 0x02 } lv_base_dir_t;
#define LV_TXT_COLOR_CMD "#"

void lv_text_get_size(lv_point_t * size_res, const char * text, const lv_font_t * font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
/** Width of the first `length` bytes of `txt` (recolour commands count as text). */
int32_t lv_text_get_width(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space);
int32_t lv_text_get_width_with_flags(const char * txt, uint32_t length, const lv_font_t * font, int32_t letter_space,
                                     lv_text_flag_t flags);
/* `i` is both input and output: a byte offset that moves past the character just decoded, so
   repeated calls walk the string. */
uint32_t lv_text_encoded_next(const char * txt, uint32_t * i);
uint32_t lv_text_get_encoded_length(const char * txt);

/* ---- layers and draw descriptors ---- */
typedef struct _lv_layer_t lv_layer_t;
/* `buf_area` places the buffer in drawing coordinates. If it starts at (100, 50), the point (110,
   60) lies at column 10, row 10 of `draw_buf`. */
struct _lv_layer_t {
    lv_draw_buf_t * draw_buf;
    lv_area_t buf_area;
    lv_color_format_t color_format;
    lv_area_t _clip_area;
    lv_layer_t * parent;
    void * user_data;
};

typedef struct _lv_obj_t lv_obj_t;
/* Must stay the first member of every draw descriptor, so that a pointer to the descriptor can
   also be used as a pointer to this base. */
typedef struct {
    lv_obj_t * obj;
    uint32_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t * layer;
    size_t dsc_size;
    void * user_data;
} lv_draw_dsc_base_t;

/* FULL is the OR of the four sides (1+2+4+8 = 0x0F). INTERNAL lies outside that mask, so testing
   against FULL does not detect it. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00, LV_BORDER_SIDE_BOTTOM = 0x01, LV_BORDER_SIDE_TOP = 0x02, LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08, LV_BORDER_SIDE_FULL = 0x0F, LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_grad_dsc_t bg_grad;
    const void * bg_image_src;
    lv_opa_t bg_image_opa;
    lv_color_t bg_image_recolor;
    lv_opa_t bg_image_recolor_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    uint8_t border_post : 1;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
    lv_color_t shadow_color;
    int32_t shadow_width;
    int32_t shadow_offset_x;
    int32_t shadow_offset_y;
    int32_t shadow_spread;
    lv_opa_t shadow_opa;
    lv_blend_mode_t blend_mode;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    lv_point_precise_t p1;
    lv_point_precise_t p2;
    lv_color_t color;
    int32_t width;
    int32_t dash_width;
    int32_t dash_gap;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t round_start : 1;
    uint8_t round_end : 1;
    uint8_t raw_end : 1;
} lv_draw_line_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char * text;
    const lv_font_t * font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_base_dir_t bidi_dir;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor;
    lv_blend_mode_t blend_mode;
    uint8_t text_local : 1;
} lv_draw_label_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const void * src;
    lv_image_header_t header;
    int32_t rotation;
    /* Fixed point, with LV_SCALE_NONE (256) as original size: 128 halves and 512 doubles. A zeroed
       descriptor therefore does not mean an unscaled image. */
    int32_t scale_x;
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t antialias : 1;
    uint8_t tile : 1;
    lv_area_t image_area;
} lv_draw_image_dsc_t;

#define LV_SCALE_NONE 256

/* Call the matching init function before setting fields, since some neutral values, such as the
   image scale, are not zero. */
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t * dsc);
void lv_draw_line_dsc_init(lv_draw_line_dsc_t * dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t * dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t * dsc);
/* Drawing is done at once (the software renderer has no task queue). */
void lv_draw_rect(lv_layer_t * layer, const lv_draw_rect_dsc_t * dsc, const lv_area_t * coords);
/* Takes no area, unlike the other draw calls, because the end points are in the descriptor. */
void lv_draw_line(lv_layer_t * layer, const lv_draw_line_dsc_t * dsc);
void lv_draw_label(lv_layer_t * layer, const lv_draw_label_dsc_t * dsc, const lv_area_t * coords);
void lv_draw_image(lv_layer_t * layer, const lv_draw_image_dsc_t * dsc, const lv_area_t * coords);

#ifdef __cplusplus
}
#endif

#endif
