#pragma once
/* TransitionOverlay: freezes the front display's picture and animates it
 * away over the new content, with a colour or a mask animation. */
#include <stdbool.h>
#include <stdint.h>
#include <color.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    TransitionOverlayTypeColor = 0,
    TransitionOverlayTypeMask = 1,
} TransitionOverlayType;

typedef enum {
    TransitionOverlayBlendModeNormal = 0,
    TransitionOverlayBlendModeMultiply = 1,
    TransitionOverlayBlendModeAdd = 2,
} TransitionOverlayBlendMode;

typedef enum {
    TransitionOverlayEffectNone = 0,
    TransitionOverlayEffectPress = 1,
} TransitionOverlayEffect;

typedef struct {
    uint32_t in_ms;
    uint32_t out_ms;
} TransitionOverlayTimings;

typedef struct {
    TransitionOverlayType type;
    TransitionOverlayBlendMode blend_mode;
    TransitionOverlayTimings timings;
    TransitionOverlayEffect effect;
    union {
        Color color;
        const char* anim_path;
    } mask;
} TransitionOverlayPreset;

typedef struct TransitionOverlay TransitionOverlay;

TransitionOverlay* transition_overlay_alloc(Widget* parent);
void transition_overlay_free(TransitionOverlay* overlay);
Widget* transition_overlay_get_base(TransitionOverlay* overlay);
/* The widget the press effect moves with the snapshot; may be null. */
void transition_overlay_set_pressed_widget(TransitionOverlay* overlay, Widget* widget);
void transition_overlay_set_preset(TransitionOverlay* overlay, const TransitionOverlayPreset* preset);
/* Freezes the current picture of the display over everything. */
void transition_overlay_show(TransitionOverlay* overlay);
/* Animates the frozen picture away (only after show). */
void transition_overlay_start(TransitionOverlay* overlay);
bool transition_overlay_is_shown(TransitionOverlay* overlay);

#ifdef __cplusplus
}
#endif
