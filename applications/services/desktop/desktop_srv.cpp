/* The desktop service over the firmware's own input service and loader. */
#include "desktop_i.h"
#include "desktop_overlay_gui.h"

#include <vorn_timer.h>

namespace {

/* The focus timer brings its application to the front through the desktop;
 * the focus application registers its own entries. */
const VornTimerDesktopOps desktop_vorn_timer_ops = {
    desktop_replace_current_app,
};

} // namespace

extern "C" Desktop* desktop_alloc(void) {
    auto* input = static_cast<Input*>(kivo_record_open(RECORD_INPUT));
    DesktopConfig config = {};
    config.switch_pos = input_get_switch_pos(input);
    auto* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    config.overlay_view = &desktop_overlay_gui_view;
    config.overlay_view_context = desktop_overlay_gui_alloc(gui);
    return desktop_alloc_ex(&config);
}

extern "C" int32_t desktop_srv(void* context) {
    KIVO_UNUSED(context);
    Desktop* desktop = desktop_alloc();
    vorn_timer_set_desktop_ops(&desktop_vorn_timer_ops);
    for(;;) kivo_event_loop_run(desktop->event_loop);
}
