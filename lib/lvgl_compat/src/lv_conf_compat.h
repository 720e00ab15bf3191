/* This firmware's toolkit configuration: the values the device's lv_conf.h would hold.
 * Each can be overridden by a compile definition. */
#ifndef LV_CONF_COMPAT_H
#define LV_CONF_COMPAT_H

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 2
#define LVGL_VERSION_PATCH 0
#define LVGL_VERSION_INFO ""
#define LV_VERSION_CHECK(x, y, z) \
    ((x) == LVGL_VERSION_MAJOR && ((y) < LVGL_VERSION_MINOR || ((y) == LVGL_VERSION_MINOR && (z) <= LVGL_VERSION_PATCH)))

#define LV_LVGL_H_INCLUDE_SIMPLE 1
#define LV_COLOR_DEPTH 24

#ifndef LV_DPI_DEF
#define LV_DPI_DEF 130
#endif
/* Both displays refresh at most every 16 ms. */
#ifndef LV_DEF_REFR_PERIOD
#define LV_DEF_REFR_PERIOD 16
#endif
/* Storage paths such as "/ext/..." go to the drive registered under 'C'. */
#ifndef LV_FS_DEFAULT_DRIVER_LETTER
#define LV_FS_DEFAULT_DRIVER_LETTER 'C'
#endif
/* The font of text that no style and no theme gives a font (the back display's normal font). */
#ifndef LV_FONT_DEFAULT
#define LV_FONT_DEFAULT (&lv_font_ark_regular_10)
#define LV_FONT_DEFAULT_DECLARE extern "C" const struct _lv_font_t lv_font_ark_regular_10;
#endif
#ifndef LV_USE_FONT_PLACEHOLDER
#define LV_USE_FONT_PLACEHOLDER 1
#endif
#ifndef LV_LOG_LEVEL
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN
#endif
/* Decoded file images kept so that a redraw does not read the card again. */
#ifndef LV_IMAGE_CACHE_ENTRIES
#define LV_IMAGE_CACHE_ENTRIES 16
#endif

#define LV_USE_LOG 1
#define LV_USE_QRCODE 1
#define LV_USE_CANVAS 1
#define LV_USE_BAR 1
#define LV_USE_LABEL 1
#define LV_USE_IMAGE 1
#define LV_USE_FLEX 1
#define LV_USE_PNG 1
#define LV_USE_OS 1
#define LV_FONT_FMT_TXT_LARGE 0

#define LV_ATTRIBUTE_LARGE_CONST
#define LV_ATTRIBUTE_MEM_ALIGN
#define LV_ATTRIBUTE_LARGE_RAM_ARRAY
#define LV_ATTRIBUTE_FAST_MEM
#define LV_ATTRIBUTE_EXTERN_DATA

#endif
