#pragma once
/* The transition overlay drawn by the GUI: a black widget over the whole
 * front display on the system layer, and the mask animation from the card
 * on the same layer, multiplied with what lies below it. */
#include "desktop_overlay.h"

#include <anim_image.h>
#include <gui.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DesktopOverlayGui DesktopOverlayGui;

extern const DesktopOverlayView desktop_overlay_gui_view;

/* The widgets are made by the view's build call (desktop_overlay_init). */
DesktopOverlayGui* desktop_overlay_gui_alloc(Gui* gui);
/* Tests: frees the widgets under the GUI lock. */
void desktop_overlay_gui_free(DesktopOverlayGui* overlay_gui);
Widget* desktop_overlay_gui_get_fade_out_widget(DesktopOverlayGui* overlay_gui);
AnimImage* desktop_overlay_gui_get_mask_anim_image(DesktopOverlayGui* overlay_gui);

#ifdef __cplusplus
}
#endif
