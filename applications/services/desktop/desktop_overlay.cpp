/*
 * Decides when the view fades, hides and wipes, and keeps show_requested, which the desktop reads
 * to tell whether a transition is in progress.
 */
#include "desktop_overlay.h"

#include <core/check.h>

namespace {

struct MaskRange {
    uint32_t first;
    uint32_t last;
};

/* Indexed by DesktopOverlayTransitionType (Up, Down). */
constexpr MaskRange desktop_overlay_mask_ranges[] = {{10, 19}, {0, 9}};

} // namespace

extern "C" {

void desktop_overlay_init(DesktopOverlay* overlay, const DesktopOverlayView* view, void* view_context) {
    kivo_check(overlay);
    overlay->view = view;
    overlay->view_context = view_context;
    overlay->show_requested = false;
    if(view && view->build) view->build(view_context);
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    kivo_check(type <= DesktopOverlayTransitionTypeNone);
    if(type != DesktopOverlayTransitionTypeNone && overlay->view) {
        overlay->view->fade_in(overlay->view_context, DESKTOP_OVERLAY_FADE_MS);
    }
    // Set even without a view or fade, so the desktop's check works the same with no GUI.
    overlay->show_requested = true;
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    kivo_check(type <= DesktopOverlayTransitionTypeNone);
    if(overlay->view) {
        overlay->view->fade_hide(overlay->view_context);
        if(type != DesktopOverlayTransitionTypeNone) {
            // Up (0) plays frames 10 to 19 and Down (1) frames 0 to 9; None (2) has no entry in
            // the table and must not reach this line.
            const MaskRange& range = desktop_overlay_mask_ranges[type];
            overlay->view->mask_play(overlay->view_context, range.first, range.last);
        }
    }
    overlay->show_requested = false;
}

} // extern "C"
