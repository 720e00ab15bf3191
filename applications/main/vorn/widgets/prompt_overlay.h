#pragma once
/* PromptOverlay: the invitation wave over the front display, inviting a
 * press of Start, and a target widget nudged in step with it. */
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PromptOverlay PromptOverlay;
typedef void (*PromptOverlayCallback)(void* context);

PromptOverlay* prompt_overlay_alloc(Widget* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);
void prompt_overlay_set_animation_target(PromptOverlay* overlay, Widget* widget);
/* Called once a cycle, when the cycle's counter reaches 2. */
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback, void* context);

#ifdef __cplusplus
}
#endif
