#include "message.h"

#include <gui.h>
#include <kivo.h>
#include <label.h>

#define TAG "Message"

namespace {

constexpr uint32_t message_event_back = 1U << 0;

/* GUI thread: raises an event bit, which never waits. */
bool message_input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    kivo_event_loop_set_custom_event(static_cast<KivoEventLoop*>(context), message_event_back);
    return true;
}

void message_custom_event_callback(uint32_t events, void* context) {
    if(events & message_event_back) kivo_event_loop_stop(static_cast<KivoEventLoop*>(context));
}

} // namespace

extern "C" int32_t message_app(void* context) {
    const char* text = context ? static_cast<const char*>(context) : MESSAGE_DEFAULT_TEXT;
    auto* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    KivoEventLoop* loop = kivo_event_loop_alloc();
    kivo_event_loop_set_custom_event_callback(loop, message_custom_event_callback, loop);
    GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);

    gui_lock(gui);
    // Over whatever lies below the main layer.
    Widget* screen = widget_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront));
    widget_set_size(screen, 72, 16);
    widget_set_background_color(screen, Color{0, 0, 0, 0xFF});
    Label* label = label_alloc(screen);
    Widget* base = label_get_base(label);
    widget_set_width(base, 72);
    widget_set_align(base, AlignCenter);
    label_set_text_align(label, 2);
    label_set_text(label, text);
    // A long text runs through instead of being cut.
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 0);
    gui_layer_add_input_callback(main_layer, message_input_callback, loop);
    gui_unlock(gui);

    kivo_event_loop_run(loop);

    gui_lock(gui);
    gui_layer_remove_input_callback(main_layer, message_input_callback);
    label_free(label);
    widget_free(screen);
    gui_unlock(gui);
    kivo_event_loop_free(loop);
    kivo_record_close(RECORD_GUI);
    return 0;
}
