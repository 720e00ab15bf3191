#pragma once
/* PauseOverlay: the blurred, dimmed picture of a paused timer with "PAUSED". */
#include <stdbool.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PauseOverlay PauseOverlay;

PauseOverlay* pause_overlay_alloc(Widget* parent);
void pause_overlay_free(PauseOverlay* overlay);
Widget* pause_overlay_get_base(PauseOverlay* overlay);
void pause_overlay_show(PauseOverlay* overlay, bool show);

#ifdef __cplusplus
}
#endif
