#pragma once
/* The transition overlay of the front display: a black widget that fades in
 * while the next application starts, and a mask animation that wipes it
 * away. The drawing is behind DesktopOverlayView (the GUI's system layer on
 * the device; fakes in tests; nothing when there is no GUI). */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DESKTOP_OVERLAY_MASK_ANIMATION_PATH \
    "/ext/apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim"
#define DESKTOP_OVERLAY_FADE_MS 100

typedef enum {
    DesktopOverlayTransitionTypeUp = 0,
    DesktopOverlayTransitionTypeDown = 1,
    DesktopOverlayTransitionTypeNone = 2,
} DesktopOverlayTransitionType;

/* Each call runs under the GUI lock on the device. */
typedef struct {
    /* Builds the hidden widget and the stopped mask animation. */
    void (*build)(void* context);
    /* Makes the black widget visible and fades its opacity from 0 to 255 over
     * `duration_ms` with an ease-in-out curve. */
    void (*fade_in)(void* context, uint32_t duration_ms);
    void (*fade_hide)(void* context);
    /* Shows the mask animation and plays frames first..last; it hides
     * itself when it completes. */
    void (*mask_play)(void* context, uint32_t first_frame, uint32_t last_frame);
} DesktopOverlayView;

typedef struct {
    const DesktopOverlayView* view; /* null: nothing is drawn */
    void* view_context;
    bool show_requested;
} DesktopOverlay;

void desktop_overlay_init(DesktopOverlay* overlay, const DesktopOverlayView* view, void* view_context);
void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type);
void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type);

#ifdef __cplusplus
}
#endif
