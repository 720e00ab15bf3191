/* Pictures of frame buffers: writes a display buffer as a PNG, each pixel scaled up to a square block.
 * Used by the tests' reference pictures and by the simulator's screen viewers. Not part of LVGL's API. */
#ifndef LV_COMPAT_PNG_H
#define LV_COMPAT_PNG_H

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Encodes `buf` (RGB888 with bytes B, G, R; L8; or ARGB8888) as a PNG: RGB for colour formats, grey for L8,
 *  RGBA for ARGB8888. Returns a buffer to release with lv_free, or NULL. */
uint8_t * lv_compat_png_encode(const uint8_t * buf, uint32_t w, uint32_t h, uint32_t stride, lv_color_format_t cf,
                               uint32_t scale, size_t * out_len);
/** Same, written to the host file `path`. */
bool lv_compat_png_write(const char * path, const uint8_t * buf, uint32_t w, uint32_t h, uint32_t stride,
                         lv_color_format_t cf, uint32_t scale);

#ifdef __cplusplus
}
#endif

#endif
