#pragma once
/* The GUI service: the graphics toolkit, both displays with four layers each,
 * input routed through the layers, and finished frames handed to the display
 * services. */
#include <stdbool.h>
#include <stdint.h>

#include <input.h>

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,
    GuiDisplayIdBack = 1,
} GuiDisplayId;
#define GUI_DISPLAY_COUNT 2

/* In the order of input priority. */
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
} GuiLayerId;
#define GUI_LAYER_COUNT 4

/* Width of the strip at the right edge of the back display that the main layer never covers. */
#define GUI_BACK_STATUS_STRIP_WIDTH 12

typedef enum {
    GuiFontArkNumeralsCondensed10,
    GuiFontArkNumeralsRegular10,
    GuiFontArkNumeralsSmall10,
    GuiFontArkRegular10,
    GuiFontArkRegular20,
    GuiFontBf4x5,
    GuiFontBf5x7CondensedNumerals,
    GuiFontBf5x7,
    GuiFontBf7x10,
    GuiFontCubic12,
    GuiFontSomybmp7,
    GuiFontTiny6,
    GuiFontTiny5_8,
    GuiFontMAX,
} GuiFont;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_display_t lv_display_t;

/* True when the event was consumed. */
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

/* The toolkit's global lock: every thread but the GUI thread holds it around widget work. */
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

/* The display's whole current frame (read only): RGB888 (B, G, R) front, L8 back. */
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);
/* The toolkit's display, for widgets that follow another display's refreshes
 * (LV_EVENT_REFR_READY); used on the GUI thread or with the lock held. */
lv_display_t* gui_display_get_lv_display(Gui* gui, GuiDisplayId display_id);

const lv_font_t* gui_font_to_lvgl(GuiFont font);

/* Service thread entry; never returns. */
int32_t gui_srv(void* context);

#ifdef __cplusplus
}
#endif
