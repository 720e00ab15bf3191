/* Style objects and style properties. */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A single property table drives this header: it is expanded once into numeric property ids and
   once into typed inline setters, so an entry gets both from one line. A generated setter packs
   its argument into the untyped value union and hands it with the id to lv_style_set_prop, and
   lv_style_get_prop returns the same union. Since the union carries no tag, the property id alone
   tells which member is valid. The shorthand setters at the end only call generated ones, so they
   must follow the expansion. */
typedef uint32_t lv_part_t;
typedef uint16_t lv_state_t;
/* State values fit in the low 16 bits and part values start at bit 16, so a part and a set of
   states can be ORed into one selector without overlap. LV_PART_KNOB | LV_STATE_PRESSED gives
   0x030020. */
typedef uint32_t lv_style_selector_t;

/* Each named state is a bit of its own, so states combine with OR; checked and pressed together
   are 0x0021. The default state is the absence of bits and cannot be tested with a mask. */
enum {
    LV_STATE_DEFAULT = 0x0000, LV_STATE_CHECKED = 0x0001, LV_STATE_FOCUSED = 0x0002, LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008, LV_STATE_HOVERED = 0x0010, LV_STATE_PRESSED = 0x0020, LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080, LV_STATE_USER_1 = 0x1000, LV_STATE_USER_2 = 0x2000, LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000, LV_STATE_ANY = 0xFFFF,
};
/* Parts are numbers, not bits: scrollbar ORed with indicator equals 0x030000, which is the knob.
   Compare the whole part field instead of testing single bits, and never OR two parts together. */
enum {
    LV_PART_MAIN = 0x000000, LV_PART_SCROLLBAR = 0x010000, LV_PART_INDICATOR = 0x020000, LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000, LV_PART_ITEMS = 0x050000, LV_PART_CURSOR = 0x060000,
    LV_PART_CUSTOM_FIRST = 0x080000, LV_PART_ANY = 0x0F0000,
};

/* The members share storage, so read back the member that was written. Where pointers are wider
   than 32 bits, writing num does not give ptr a defined value. */
typedef union {
    int32_t num;
    const void * ptr;
    lv_color_t color;
} lv_style_value_t;

typedef enum {
    LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;
/* These bits are the building blocks of lv_flex_flow_t. Bit 1 is not used by them, so the values
   are 1, 4 and 8. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)
/* Each flow is a plain OR of the bits above, so code can test one aspect with a mask; column, wrap
   and reverse together make 1 + 4 + 8 = 13. */
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00, LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN, LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE, LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP, LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;
typedef enum { LV_LAYOUT_NONE = 0, LV_LAYOUT_FLEX, LV_LAYOUT_GRID } lv_layout_t;

/* X(name, NAME, c type, value field, flags). Flags: L relayout, I inherited. */
#define LV_STYLE_PROP_FLAG_NONE 0
/* The table below writes these flags as plain numbers: 1 is inheritable, 4 needs a layout update,
   and 5 is both. Changing a value here means changing the table's literals too. */
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 2)
/* PN entries hold numbers, enums and booleans, PP entries hold pointers, and PC entries hold
   colours and leave out the type because it is lv_color_t. The order is significant: ids are
   assigned by position, so width is 1 and min_width is 2, and inserting an entry shifts the ids of
   those after it. Code built with the old order would then disagree about ids. The last argument
   is the flag sum. */
#define LV_STYLE_PROPS(PN, PC, PP)                                                   \
    PN(width, WIDTH, int32_t, 4) PN(min_width, MIN_WIDTH, int32_t, 4)                 \
    PN(max_width, MAX_WIDTH, int32_t, 4) PN(height, HEIGHT, int32_t, 4)               \
    PN(min_height, MIN_HEIGHT, int32_t, 4) PN(max_height, MAX_HEIGHT, int32_t, 4)     \
    PN(x, X, int32_t, 4) PN(y, Y, int32_t, 4) PN(align, ALIGN, lv_align_t, 4)          \
    PN(transform_width, TRANSFORM_WIDTH, int32_t, 0)                                 \
    PN(transform_height, TRANSFORM_HEIGHT, int32_t, 0)                               \
    PN(translate_x, TRANSLATE_X, int32_t, 4) PN(translate_y, TRANSLATE_Y, int32_t, 4) \
    PN(transform_scale_x, TRANSFORM_SCALE_X, int32_t, 0)                             \
    PN(transform_scale_y, TRANSFORM_SCALE_Y, int32_t, 0)                             \
    PN(transform_rotation, TRANSFORM_ROTATION, int32_t, 0)                           \
    PN(transform_pivot_x, TRANSFORM_PIVOT_X, int32_t, 0)                             \
    PN(transform_pivot_y, TRANSFORM_PIVOT_Y, int32_t, 0)                             \
    PN(pad_top, PAD_TOP, int32_t, 4) PN(pad_bottom, PAD_BOTTOM, int32_t, 4)           \
    PN(pad_left, PAD_LEFT, int32_t, 4) PN(pad_right, PAD_RIGHT, int32_t, 4)           \
    PN(pad_row, PAD_ROW, int32_t, 4) PN(pad_column, PAD_COLUMN, int32_t, 4)           \
    PN(margin_top, MARGIN_TOP, int32_t, 4) PN(margin_bottom, MARGIN_BOTTOM, int32_t, 4) \
    PN(margin_left, MARGIN_LEFT, int32_t, 4) PN(margin_right, MARGIN_RIGHT, int32_t, 4) \
    PC(bg_color, BG_COLOR, 0) PN(bg_opa, BG_OPA, lv_opa_t, 0)                        \
    PC(bg_grad_color, BG_GRAD_COLOR, 0) PN(bg_grad_dir, BG_GRAD_DIR, lv_grad_dir_t, 0) \
    PN(bg_main_stop, BG_MAIN_STOP, int32_t, 0) PN(bg_grad_stop, BG_GRAD_STOP, int32_t, 0) \
    PN(bg_main_opa, BG_MAIN_OPA, lv_opa_t, 0) PN(bg_grad_opa, BG_GRAD_OPA, lv_opa_t, 0) \
    PP(bg_grad, BG_GRAD, const lv_grad_dsc_t *, 0)                                  \
    PP(bg_image_src, BG_IMAGE_SRC, const void *, 0)                                 \
    PN(bg_image_opa, BG_IMAGE_OPA, lv_opa_t, 0)                                      \
    PC(bg_image_recolor, BG_IMAGE_RECOLOR, 0)                                       \
    PN(bg_image_recolor_opa, BG_IMAGE_RECOLOR_OPA, lv_opa_t, 0)                      \
    PN(bg_image_tiled, BG_IMAGE_TILED, bool, 0)                                      \
    PC(border_color, BORDER_COLOR, 0) PN(border_opa, BORDER_OPA, lv_opa_t, 0)        \
    PN(border_width, BORDER_WIDTH, int32_t, 4)                                       \
    PN(border_side, BORDER_SIDE, lv_border_side_t, 0)                                \
    PN(border_post, BORDER_POST, bool, 0)                                            \
    PN(outline_width, OUTLINE_WIDTH, int32_t, 0) PC(outline_color, OUTLINE_COLOR, 0) \
    PN(outline_opa, OUTLINE_OPA, lv_opa_t, 0) PN(outline_pad, OUTLINE_PAD, int32_t, 0) \
    PN(shadow_width, SHADOW_WIDTH, int32_t, 0)                                       \
    PN(shadow_offset_x, SHADOW_OFFSET_X, int32_t, 0)                                 \
    PN(shadow_offset_y, SHADOW_OFFSET_Y, int32_t, 0)                                 \
    PN(shadow_spread, SHADOW_SPREAD, int32_t, 0) PC(shadow_color, SHADOW_COLOR, 0)   \
    PN(shadow_opa, SHADOW_OPA, lv_opa_t, 0)                                          \
    PN(image_opa, IMAGE_OPA, lv_opa_t, 0) PC(image_recolor, IMAGE_RECOLOR, 0)        \
    PN(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t, 0)                            \
    PN(line_width, LINE_WIDTH, int32_t, 0) PN(line_dash_width, LINE_DASH_WIDTH, int32_t, 0) \
    PN(line_dash_gap, LINE_DASH_GAP, int32_t, 0) PN(line_rounded, LINE_ROUNDED, bool, 0) \
    PC(line_color, LINE_COLOR, 0) PN(line_opa, LINE_OPA, lv_opa_t, 0)                \
    PC(text_color, TEXT_COLOR, 1) PN(text_opa, TEXT_OPA, lv_opa_t, 1)                \
    PP(text_font, TEXT_FONT, const lv_font_t *, 5)                                  \
    PN(text_letter_space, TEXT_LETTER_SPACE, int32_t, 5)                             \
    PN(text_line_space, TEXT_LINE_SPACE, int32_t, 5)                                 \
    PN(text_decor, TEXT_DECOR, lv_text_decor_t, 1)                                   \
    PN(text_align, TEXT_ALIGN, lv_text_align_t, 5)                                   \
    PN(radius, RADIUS, int32_t, 0) PN(clip_corner, CLIP_CORNER, bool, 0)              \
    PN(opa, OPA, lv_opa_t, 0) PN(opa_layered, OPA_LAYERED, lv_opa_t, 0)               \
    PP(anim, ANIM, const lv_anim_t *, 0) PN(anim_duration, ANIM_DURATION, uint32_t, 0) \
    PN(blend_mode, BLEND_MODE, lv_blend_mode_t, 0) PN(layout, LAYOUT, uint16_t, 4)    \
    PN(base_dir, BASE_DIR, lv_base_dir_t, 5)                                         \
    PN(flex_flow, FLEX_FLOW, lv_flex_flow_t, 4)                                      \
    PN(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t, 4)                         \
    PN(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t, 4)                       \
    PN(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t, 4)                       \
    PN(flex_grow, FLEX_GROW, uint8_t, 4)

/* Numbers and pointers share this macro because both pass four arguments; colours need the
   three-argument variant below. Type and flags are dropped, as only the id matters here. */
#define LV_STYLE_ENUM_X(n, N, t, f) LV_STYLE_##N,
#define LV_STYLE_ENUM_XC(n, N, f) LV_STYLE_##N,
typedef enum {
    /* Zero is reserved as the invalid id, so the first table entry becomes 1. */
    LV_STYLE_PROP_INV = 0,
    /* Every expanded entry ends with its own comma, which is why the next enumerator follows
       without one. */
    LV_STYLE_PROPS(LV_STYLE_ENUM_X, LV_STYLE_ENUM_XC, LV_STYLE_ENUM_X)
    LV_STYLE_LAST_BUILT_IN_PROP,
    /* This is the largest value that fits in lv_style_prop_t, so the table must stay short enough
       for its ids to remain below 255. */
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_t_enum;
/* Ids travel as one byte rather than as the enum type, which bounds the number of properties. */
typedef uint8_t lv_style_prop_t;

/* Not found is 0, so a result can also be used as a truth value. */
typedef enum { LV_STYLE_RES_NOT_FOUND, LV_STYLE_RES_FOUND } lv_style_res_t;

/* An automatic variable of this type holds indeterminate fields, so pass it to lv_style_init
   before any other call. The 8-bit counter can reach 255, enough for one entry per property id. */
typedef struct {
    void * values_and_props;
    uint32_t has_group;
    uint8_t prop_cnt;
} lv_style_t;

void lv_style_init(lv_style_t * style);
void lv_style_reset(lv_style_t * style);
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value);
/* The value comes back through the pointer while the result tells whether the property is set, so
   a stored 0 can be told apart from an absent property. Check the result before using the value. */
lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value);
bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t * style);
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);

/* Every PN type is narrowed to int32_t: true becomes 1 and enums keep their number. An unsigned
   duration above 0x7FFFFFFF would turn negative. */
#define LV_STYLE_SETTER_X(n, N, t, f) \
    static inline void lv_style_set_##n(lv_style_t * s, t v) { lv_style_value_t sv; sv.num = (int32_t)v; lv_style_set_prop(s, LV_STYLE_##N, sv); }
/* Only the colour bytes of the union are written, so the result has to be read through color and
   not num. */
#define LV_STYLE_SETTER_XC(n, N, f) \
    static inline void lv_style_set_##n(lv_style_t * s, lv_color_t v) { lv_style_value_t sv; sv.color = v; lv_style_set_prop(s, LV_STYLE_##N, sv); }
/* The address itself goes into the union, not the object behind it. */
#define LV_STYLE_SETTER_XP(n, N, t, f) \
    static inline void lv_style_set_##n(lv_style_t * s, t v) { lv_style_value_t sv; sv.ptr = v; lv_style_set_prop(s, LV_STYLE_##N, sv); }
/* This expansion defines one inline setter per table entry, for example lv_style_set_width. Being
   static, they can be included in many source files without clashing at link time. */
LV_STYLE_PROPS(LV_STYLE_SETTER_X, LV_STYLE_SETTER_XC, LV_STYLE_SETTER_XP)

static inline void lv_style_set_size(lv_style_t * s, int32_t w, int32_t h) { lv_style_set_width(s, w); lv_style_set_height(s, h); }
/* Four separate properties are written, so a later lv_style_set_pad_left changes that side and
   keeps the other three. Row and column gaps are untouched. */
static inline void lv_style_set_pad_all(lv_style_t * s, int32_t v)
{ lv_style_set_pad_left(s, v); lv_style_set_pad_right(s, v); lv_style_set_pad_top(s, v); lv_style_set_pad_bottom(s, v); }
static inline void lv_style_set_pad_hor(lv_style_t * s, int32_t v) { lv_style_set_pad_left(s, v); lv_style_set_pad_right(s, v); }
static inline void lv_style_set_pad_ver(lv_style_t * s, int32_t v) { lv_style_set_pad_top(s, v); lv_style_set_pad_bottom(s, v); }
/* These are the gaps between children, independent of the padding along the edges. */
static inline void lv_style_set_pad_gap(lv_style_t * s, int32_t v) { lv_style_set_pad_row(s, v); lv_style_set_pad_column(s, v); }
static inline void lv_style_set_margin_hor(lv_style_t * s, int32_t v) { lv_style_set_margin_left(s, v); lv_style_set_margin_right(s, v); }
static inline void lv_style_set_margin_ver(lv_style_t * s, int32_t v) { lv_style_set_margin_top(s, v); lv_style_set_margin_bottom(s, v); }
static inline void lv_style_set_margin_all(lv_style_t * s, int32_t v) { lv_style_set_margin_hor(s, v); lv_style_set_margin_ver(s, v); }
/* Writing the same factor to both axes keeps the aspect ratio; use the single-axis setters to
   distort. */
static inline void lv_style_set_transform_scale(lv_style_t * s, int32_t v) { lv_style_set_transform_scale_x(s, v); lv_style_set_transform_scale_y(s, v); }

#ifdef __cplusplus
}
#endif

#endif
