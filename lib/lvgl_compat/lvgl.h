/* The toolkit's public interface: the LVGL 9 API subset the firmware uses.
 * Internals of objects, classes and themes are in lvgl_private.h, as in LVGL 9.2. */
#ifndef LVGL_H
#define LVGL_H

#include "src/lv_misc.h"
#include "src/lv_draw.h"
#include "src/lv_style.h"
#include "src/lv_obj.h"
#include "src/lv_widgets.h"

#endif
