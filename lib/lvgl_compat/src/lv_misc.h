/* Basic types, colours, areas, maths, log, tick, lock, memory, timers and animations. */
#ifndef LV_MISC_H
#define LV_MISC_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lv_conf_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic macros ---- */
#define LV_UNUSED(x) ((void)(x))
/* As with the other function-like macros here, an argument may be evaluated twice, so pass no
   expression with side effects: LV_MIN(i++, n) can increment i twice. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
#define LV_MIN3(a, b, c) (LV_MIN(LV_MIN(a, b), c))
#define LV_MAX3(a, b, c) (LV_MAX(LV_MAX(a, b), c))
/* The upper bound is applied first and the lower bound last, so min wins when the range is empty:
   LV_CLAMP(0, 5, -1) takes LV_MIN(5, -1) = -1 and then LV_MAX(0, -1) = 0. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
/* Divides by 255 with a multiplication and a shift by 23: 255 * 0x8081 = 8388735, just above 2^23,
   gives 1, while 254 gives 0. The product has to fit 32 bits, which holds for a product of two
   8-bit values such as 255 * 255, giving 255. */
#define LV_UDIV255(x) (((x) * 0x8081U) >> 0x17)
#define LV_ARRAYLEN(a) (sizeof(a) / sizeof((a)[0]))
/* For an unsigned type the cast of -1 wraps to the largest value, so uint16_t yields 65535. */
#define LV_MAX_OF(t) ((unsigned long)(((t)-1) > 0 ? (t)-1 : ~(t)0))

typedef enum { LV_RESULT_INVALID = 0, LV_RESULT_OK } lv_result_t;

/* Wide enough to carry a pixel value and the type tag that the coordinate macros below keep in
   bits 29 and 30. */
typedef int32_t lv_coord_t;
typedef uint8_t lv_opa_t;

/* ---- coordinates ---- */
#define LV_COORD_TYPE_SHIFT (29U)
/* Bits 29 and 30 tell plain pixels from special values, while bit 31 stays the sign bit. Pixel
   values must therefore remain between LV_COORD_MIN and LV_COORD_MAX, or their own bits would read
   as a tag. */
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x)&LV_COORD_TYPE_MASK)
/* Clears just the two tag bits; it is meant for special values, since a negative pixel value has
   those bits set as part of its two's complement form. */
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
/* A negative pixel value of small enough magnitude has both tag bits set by sign extension: -1 is
   all ones. That is why LV_COORD_IS_PX accepts two tags, and why tag value 1 alone is free for
   special values. */
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_PX_NEG)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
/* All 29 payload bits set, 536870911. */
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* Takes the largest payload, one above LV_PCT_STORED_MAX, so LV_COORD_IS_PCT does not mistake it
   for a percentage. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
/* Half of the payload range, 268435455, because the lower half stores positive percentages and the
   upper half negative ones. */
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* The sign cannot be stored directly, as it would disturb the tag, so a negative percentage is
   stored as an offset above LV_PCT_POS_MAX: -10 becomes 268435455 + 10 = 268435465, and 50 stays
   50. Inputs are clamped, so the lowest one lands exactly on LV_PCT_STORED_MAX. */
#define LV_PCT(x) (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - LV_MAX((x), -LV_PCT_POS_MAX)) : LV_MIN((x), LV_PCT_POS_MAX))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
/* Undoes LV_PCT: a payload of 268435465 exceeds LV_PCT_POS_MAX and gives 268435455 - 268435465 =
   -10. Check LV_COORD_IS_PCT first, because a pixel value passed here gives a meaningless number. */
#define LV_COORD_GET_PCT(x) (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))
#define LV_RADIUS_CIRCLE 0x7FFF

typedef struct { int32_t x; int32_t y; } lv_point_t;
/* Uses whole numbers just as lv_point_t does, so fractions assigned to it are cut off. */
typedef struct { int32_t x; int32_t y; } lv_point_precise_t;
/* Both corners belong to the area: x1 = 0, x2 = 9 is 10 wide. An empty area has x2 = x1 - 1, the
   form lv_obj_constructor gives a new child. */
typedef struct { int32_t x1; int32_t y1; int32_t x2; int32_t y2; } lv_area_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0, LV_ALIGN_TOP_LEFT, LV_ALIGN_TOP_MID, LV_ALIGN_TOP_RIGHT, LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID, LV_ALIGN_BOTTOM_RIGHT, LV_ALIGN_LEFT_MID, LV_ALIGN_RIGHT_MID, LV_ALIGN_CENTER,
    LV_ALIGN_OUT_TOP_LEFT, LV_ALIGN_OUT_TOP_MID, LV_ALIGN_OUT_TOP_RIGHT, LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID, LV_ALIGN_OUT_BOTTOM_RIGHT, LV_ALIGN_OUT_LEFT_TOP, LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM, LV_ALIGN_OUT_RIGHT_TOP, LV_ALIGN_OUT_RIGHT_MID, LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

typedef enum {
    /* Each direction is one bit, so directions combine with | and are tested with &; LV_DIR_HOR,
       LV_DIR_VER and LV_DIR_ALL are unions of them. */
    LV_DIR_NONE = 0x00, LV_DIR_LEFT = (1 << 0), LV_DIR_RIGHT = (1 << 1), LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3), LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT, LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

void lv_area_set(lv_area_t * area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
static inline void lv_area_copy(lv_area_t * dest, const lv_area_t * src) { *dest = *src; }
/* The + 1 counts the inclusive right edge; without it an area one pixel wide would measure 0. */
static inline int32_t lv_area_get_width(const lv_area_t * a) { return a->x2 - a->x1 + 1; }
static inline int32_t lv_area_get_height(const lv_area_t * a) { return a->y2 - a->y1 + 1; }
uint32_t lv_area_get_size(const lv_area_t * a);
void lv_area_set_width(lv_area_t * a, int32_t w);
void lv_area_set_height(lv_area_t * a, int32_t h);
void lv_area_move(lv_area_t * a, int32_t dx, int32_t dy);
void lv_area_increase(lv_area_t * a, int32_t w_extra, int32_t h_extra);
bool lv_area_intersect(lv_area_t * res, const lv_area_t * a1, const lv_area_t * a2);
void lv_area_join(lv_area_t * res, const lv_area_t * a1, const lv_area_t * a2);
bool lv_area_is_in(const lv_area_t * ain, const lv_area_t * aholder, int32_t radius);
bool lv_area_is_on(const lv_area_t * a1, const lv_area_t * a2);
bool lv_area_is_point_on(const lv_area_t * a, const lv_point_t * p, int32_t radius);
void lv_area_align(const lv_area_t * base, lv_area_t * to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);

/* ---- opacity and colours ---- */
enum {
    /* Percentages of 255 rounded down: 10 % is 25.5 and becomes 25, 50 % is 127.5 and becomes 127. */
    LV_OPA_TRANSP = 0, LV_OPA_0 = 0, LV_OPA_10 = 25, LV_OPA_20 = 51, LV_OPA_30 = 76, LV_OPA_40 = 102,
    LV_OPA_50 = 127, LV_OPA_60 = 153, LV_OPA_70 = 178, LV_OPA_80 = 204, LV_OPA_90 = 229, LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2
/* Values from here up count as fully opaque, as in cover_check. The margin absorbs the rounding
   loss of the LV_OPA_MIX macros. */
#define LV_OPA_MAX 253
/* Shifting divides by 256 rather than 255, so two full opacities give 65025 >> 8 = 254, not 255.
   Compare mixed results with LV_OPA_MAX instead of LV_OPA_COVER. */
#define LV_OPA_MIX2(a1, a2) (((int32_t)(a1) * (a2)) >> 8)
/* Three full opacities give 16581375 >> 16 = 253, which still reaches LV_OPA_MAX. */
#define LV_OPA_MIX3(a1, a2, a3) (((int32_t)(a1) * (a2) * (a3)) >> 16)

/* Blue comes first in memory, so positional initialisers run blue, green, red; lv_color_make takes
   the usual red, green, blue order and hides this. */
typedef struct { uint8_t blue; uint8_t green; uint8_t red; } lv_color_t;
/* Four single bytes leave no padding, which lv_color32_eq needs in order to compare with memcmp. */
typedef struct { uint8_t blue; uint8_t green; uint8_t red; uint8_t alpha; } lv_color32_t;
typedef struct { uint16_t blue : 5; uint16_t green : 6; uint16_t red : 5; } lv_color16_t;

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0, LV_COLOR_FORMAT_RAW = 0x01, LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06, LV_COLOR_FORMAT_I1 = 0x07, LV_COLOR_FORMAT_I2 = 0x08, LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A, LV_COLOR_FORMAT_A1 = 0x0B, LV_COLOR_FORMAT_A2 = 0x0C, LV_COLOR_FORMAT_A4 = 0x0D,
    LV_COLOR_FORMAT_A8 = 0x0E, LV_COLOR_FORMAT_RGB888 = 0x0F, LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11, LV_COLOR_FORMAT_RGB565 = 0x12, LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14, LV_COLOR_FORMAT_AL88 = 0x15, LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED = 0x1A,
    /* These are aliases for existing values, so a switch cannot have a case for both
       LV_COLOR_FORMAT_NATIVE and LV_COLOR_FORMAT_RGB888. */
    LV_COLOR_FORMAT_NATIVE = LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_NATIVE_WITH_ALPHA = LV_COLOR_FORMAT_ARGB8888,
} lv_color_format_t;

/* Works as a range test because the indexed formats I1 to I8 have consecutive values; a new format
   placed between them would count as indexed. The alpha-only test below relies on the same thing
   for A1 to A8. */
#define LV_COLOR_FORMAT_IS_INDEXED(cf) ((cf) >= LV_COLOR_FORMAT_I1 && (cf) <= LV_COLOR_FORMAT_I8)
#define LV_COLOR_FORMAT_IS_ALPHA_ONLY(cf) ((cf) >= LV_COLOR_FORMAT_A1 && (cf) <= LV_COLOR_FORMAT_A8)
/* The number of entries is two to the power of the bits per pixel, so I4 gives 16; a format
   without a palette gives 0. */
#define LV_COLOR_INDEXED_PALETTE_SIZE(cf) \
    ((cf) == LV_COLOR_FORMAT_I1 ? 2 : (cf) == LV_COLOR_FORMAT_I2 ? 4 : (cf) == LV_COLOR_FORMAT_I4 ? 16 : \
     (cf) == LV_COLOR_FORMAT_I8 ? 256 : 0)

uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
uint8_t lv_color_format_get_size(lv_color_format_t cf);
bool lv_color_format_has_alpha(lv_color_format_t cf);

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) { lv_color_t c; c.blue = b; c.green = g; c.red = r; return c; }
static inline lv_color32_t lv_color32_make(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{ lv_color32_t c; c.blue = b; c.green = g; c.red = r; c.alpha = a; return c; }
/* Reads 0xRRGGBB: 0x3366CC gives red 0x33, green 0x66 and blue 0xCC. Bits above the lowest 24 are
   dropped. */
static inline lv_color_t lv_color_hex(uint32_t c)
{ return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF)); }
lv_color_t lv_color_hex3(uint32_t c);
static inline lv_color_t lv_color_white(void) { return lv_color_make(0xff, 0xff, 0xff); }
static inline lv_color_t lv_color_black(void) { return lv_color_make(0x00, 0x00, 0x00); }
/* The inverse of lv_color_hex; the top byte of the result is zero, which lets lv_color_eq compare
   two colours as plain integers. */
static inline uint32_t lv_color_to_int(lv_color_t c) { return ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue; }
static inline bool lv_color_eq(lv_color_t c1, lv_color_t c2) { return lv_color_to_int(c1) == lv_color_to_int(c2); }
/* Alpha takes part in the comparison, so two fully transparent colours with different red, green
   or blue are unequal. */
static inline bool lv_color32_eq(lv_color32_t c1, lv_color32_t c2) { return memcmp(&c1, &c2, sizeof(c1)) == 0; }
static inline lv_color32_t lv_color_to_32(lv_color_t c, lv_opa_t opa) { return lv_color32_make(c.red, c.green, c.blue, opa); }
uint16_t lv_color_to_u16(lv_color_t c);
uint32_t lv_color_to_u32(lv_color_t c);
/** Mix two colours: `mix` is the weight of c1 (255: c1, 0: c2). */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
/** Luminance as the L8 format stores it: (77 R + 151 G + 28 B) >> 8. */
uint8_t lv_color_luminance(lv_color_t c);
uint8_t lv_color32_luminance(lv_color32_t c);
uint8_t lv_color_brightness(lv_color_t c);

/* ---- maths ---- */
#define LV_BEZIER_VAL_SHIFT 10
#define LV_BEZIER_VAL_MAX (1L << LV_BEZIER_VAL_SHIFT)
/* Converts a fraction to the 1024 scale and truncates toward zero: 0.42 becomes 430.08 and then
   430. */
#define LV_BEZIER_VAL_FLOAT(f) ((int32_t)((f)*LV_BEZIER_VAL_MAX))
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);
uint32_t lv_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3);
/** y of the cubic Bezier (0,0) (x1,y1) (x2,y2) (1024,1024) at x, all on the 1024 scale. */
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/* ---- log ---- */
#define LV_LOG_LEVEL_TRACE 0
/* The numbers rise with severity up to LV_LOG_LEVEL_ERROR; user messages rank above errors, and
   LV_LOG_LEVEL_NONE is above them all. */
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5
typedef int8_t lv_log_level_t;
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char * buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log(const char * format, ...) __attribute__((format(printf, 1, 2)));
/* The attribute below lets the compiler check the arguments against the format. Its numbers count
   parameters from one, so they must change whenever a parameter is added or removed. */
void lv_log_add(lv_log_level_t level, const char * file, int line, const char * func, const char * format, ...)
    __attribute__((format(printf, 5, 6)));
/* These have to be macros so that file, line and function name are those of the call site. The
   call is unconditional, so the arguments are evaluated whatever the level. */
#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LV_LOG(...) lv_log(__VA_ARGS__)

/* ---- init, tick, delay, lock ---- */
void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

/** The global lock of the toolkit (recursive); the timer handler holds it while it runs. */
void lv_lock(void);
/** Where the lock comes from: a recursive lock of the system underneath,
 * defined by the toolkit's OS glue (the runtime's mutex on the board, a host
 * mutex in the host build). */
typedef struct {
    void (*lock)(void * context);
    bool (*try_lock)(void * context);
    void (*unlock)(void * context);
    void * context;
} lv_compat_lock_hooks_t;
/* The extern here gives the table external linkage; a const object defined in C++ would otherwise
   be private to its source file and the link would fail. */
extern const lv_compat_lock_hooks_t lv_compat_os_lock_hooks;
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

/* ---- memory ---- */
void * lv_malloc(size_t size);
void * lv_malloc_zeroed(size_t size);
void * lv_calloc(size_t num, size_t size);
void * lv_realloc(void * data, size_t new_size);
void lv_free(void * data);
char * lv_strdup(const char * src);
/* The regions must not overlap, as with memcpy itself. */
static inline void lv_memcpy(void * dst, const void * src, size_t len) { memcpy(dst, src, len); }
static inline void lv_memset(void * dst, uint8_t v, size_t len) { memset(dst, v, len); }
static inline void lv_memzero(void * dst, size_t len) { memset(dst, 0, len); }
static inline size_t lv_strlen(const char * str) { return strlen(str); }
static inline int lv_strcmp(const char * s1, const char * s2) { return strcmp(s1, s2); }
int lv_snprintf(char * buffer, size_t count, const char * format, ...) __attribute__((format(printf, 3, 4)));
int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va);

/* ---- timers ---- */
typedef struct _lv_timer_t lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t *);
#define LV_NO_TIMER_READY 0xFFFFFFFF
lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data);
lv_timer_t * lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t * timer);
void lv_timer_pause(lv_timer_t * timer);
void lv_timer_resume(lv_timer_t * timer);
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t * timer, uint32_t period);
void lv_timer_ready(lv_timer_t * timer);
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data);
void lv_timer_reset(lv_timer_t * timer);
void * lv_timer_get_user_data(lv_timer_t * timer);
bool lv_timer_get_paused(lv_timer_t * timer);
uint32_t lv_timer_get_period(lv_timer_t * timer);
lv_timer_t * lv_timer_get_next(lv_timer_t * timer);
void lv_timer_enable(bool en);
uint32_t lv_timer_handler(void);
/** Runs lv_timer_handler when the time its last run asked for has passed. */
void lv_timer_periodic_handler(void);
uint32_t lv_timer_handler_run_in_period(uint32_t period);
uint32_t lv_timer_get_idle(void);

typedef void (*lv_async_cb_t)(void *);
lv_result_t lv_async_call(lv_async_cb_t async_xcb, void * user_data);
/* A request is identified by the callback together with its user data. obj_delete_core repeats
   this call until it stops returning LV_RESULT_OK, to clear requests queued more than once. */
lv_result_t lv_async_call_cancel(lv_async_cb_t async_xcb, void * user_data);

/* ---- animations ---- */
#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFFU
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFFU
#define LV_ANIM_RES_SHIFT 10
/* Must stay equal to 1 << LV_ANIM_RES_SHIFT. */
#define LV_ANIM_RESOLUTION 1024
typedef enum { LV_ANIM_OFF = 0, LV_ANIM_ON = 1 } lv_anim_enable_t;

typedef struct _lv_anim_t lv_anim_t;
typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t *);
/* Receives the animated variable and the new value. The custom variant below gets the animation
   itself instead, so it can also reach user_data. */
typedef void (*lv_anim_exec_xcb_t)(void *, int32_t);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t *, int32_t);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t *);
typedef void (*lv_anim_start_cb_t)(lv_anim_t *);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t *);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t *);

typedef struct { int16_t x1; int16_t y1; int16_t x2; int16_t y2; } lv_anim_bezier3_para_t;
typedef union { lv_anim_bezier3_para_t bezier3; } lv_anim_parameter_t;

/* Describes one animation. Callers fill one in, starting with lv_anim_init, then the setters, then
   lv_anim_start, which takes it as const and returns a pointer to an animation. */
struct _lv_anim_t {
    void * var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void * user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    /* Doubles as the start delay: a negative value is the time still to wait, zero or more is time
       into the animation. */
    int32_t act_time;
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    lv_anim_parameter_t parameter;
    uint32_t last_timer_run;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
};

void lv_anim_init(lv_anim_t * a);
static inline void lv_anim_set_var(lv_anim_t * a, void * var) { a->var = var; }
static inline void lv_anim_set_exec_cb(lv_anim_t * a, lv_anim_exec_xcb_t exec_cb) { a->exec_cb = exec_cb; }
static inline void lv_anim_set_custom_exec_cb(lv_anim_t * a, lv_anim_custom_exec_cb_t cb) { a->custom_exec_cb = cb; }
static inline void lv_anim_set_duration(lv_anim_t * a, uint32_t duration) { a->duration = (int32_t)duration; }
/* Another name for lv_anim_set_duration; both write the same field, so the later call wins. The
   ready, playback time and reverse setters below are aliases in the same way. */
static inline void lv_anim_set_time(lv_anim_t * a, uint32_t duration) { a->duration = (int32_t)duration; }
/* A delay of 200 is stored as act_time = -200, and lv_anim_get_delay turns it back into 200. It
   overwrites act_time, so it also rewinds an animation that has progressed. */
static inline void lv_anim_set_delay(lv_anim_t * a, uint32_t delay) { a->act_time = -(int32_t)delay; }
/* Besides the range, this resets current_value to INT32_MIN, so no value from an earlier range is
   left behind. */
static inline void lv_anim_set_values(lv_anim_t * a, int32_t start, int32_t end)
{ a->start_value = start; a->current_value = INT32_MIN; a->end_value = end; }
static inline void lv_anim_set_path_cb(lv_anim_t * a, lv_anim_path_cb_t path_cb) { a->path_cb = path_cb; }
static inline void lv_anim_set_start_cb(lv_anim_t * a, lv_anim_start_cb_t start_cb) { a->start_cb = start_cb; }
static inline void lv_anim_set_get_value_cb(lv_anim_t * a, lv_anim_get_value_cb_t cb) { a->get_value_cb = cb; }
static inline void lv_anim_set_completed_cb(lv_anim_t * a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
static inline void lv_anim_set_ready_cb(lv_anim_t * a, lv_anim_completed_cb_t cb) { a->completed_cb = cb; }
static inline void lv_anim_set_deleted_cb(lv_anim_t * a, lv_anim_deleted_cb_t cb) { a->deleted_cb = cb; }
static inline void lv_anim_set_playback_duration(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_playback_time(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_playback_delay(lv_anim_t * a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_reverse_duration(lv_anim_t * a, uint32_t duration) { a->playback_duration = duration; }
static inline void lv_anim_set_reverse_delay(lv_anim_t * a, uint32_t delay) { a->playback_delay = delay; }
static inline void lv_anim_set_repeat_count(lv_anim_t * a, uint32_t cnt) { a->repeat_cnt = cnt; }
static inline void lv_anim_set_repeat_delay(lv_anim_t * a, uint32_t delay) { a->repeat_delay = delay; }
/* The field is one bit wide; the bool parameter makes sure that it receives 0 or 1. */
static inline void lv_anim_set_early_apply(lv_anim_t * a, bool en) { a->early_apply = en; }
static inline void lv_anim_set_user_data(lv_anim_t * a, void * user_data) { a->user_data = user_data; }
static inline void * lv_anim_get_user_data(const lv_anim_t * a) { return a->user_data; }
static inline void lv_anim_set_bezier3_param(lv_anim_t * a, int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{ a->parameter.bezier3.x1 = x1; a->parameter.bezier3.y1 = y1; a->parameter.bezier3.x2 = x2; a->parameter.bezier3.y2 = y2; }
/* Gives the delay that remains, not the one first set: it is 0 once act_time is no longer
   negative. */
static inline uint32_t lv_anim_get_delay(const lv_anim_t * a) { return (uint32_t)(a->act_time < 0 ? -a->act_time : 0); }
static inline void * lv_anim_get_var(const lv_anim_t * a) { return a->var; }
uint32_t lv_anim_get_playtime(const lv_anim_t * a);
uint32_t lv_anim_get_time(const lv_anim_t * a);
lv_anim_t * lv_anim_start(const lv_anim_t * a);
bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb);
lv_timer_t * lv_anim_get_timer(void);
uint16_t lv_anim_count_running(void);
/** A duration given as a speed (units per second), resolved when the animation starts. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
uint32_t lv_anim_speed(uint32_t speed);
void lv_anim_refr_now(void);

/* The path functions share the signature of lv_anim_path_cb_t, so each of them can be handed to
   lv_anim_set_path_cb. */
int32_t lv_anim_path_linear(const lv_anim_t * a);
int32_t lv_anim_path_ease_in(const lv_anim_t * a);
int32_t lv_anim_path_ease_out(const lv_anim_t * a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t * a);
int32_t lv_anim_path_overshoot(const lv_anim_t * a);
int32_t lv_anim_path_bounce(const lv_anim_t * a);
int32_t lv_anim_path_step(const lv_anim_t * a);
int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a);

#ifdef __cplusplus
}
#endif

#endif
