/*
 * Builds the GUI service around one event loop and runs it for good. Each tick drives the
 * toolkit's timers, which redraw the displays; a finished frame leaves through the flush callback
 * to the matching display service. Input and storage notifications are turned into a queue entry
 * or an event bit, and the loop acts on them later with the toolkit's lock held. The Gui object
 * carries the state between these callbacks. Set-up creates the displays before the layers and
 * publishes the record last, and teardown withdraws that record first.
 */
#include "gui_i.h"
#include "widget_i.h"

#include <back_display.h>
#include <front_display.h>
#include <gui_themes.h>
#include <lv_kivo_os.h>
#include <lv_storage_driver.h>
#include <power.h>
#include <storage/storage.h>

#include <string.h>

#define TAG "Gui"

namespace {

void gui_log_bridge(lv_log_level_t level, const char* buf) {
    // The toolkit's lines end with a line feed, which the log adds itself.
    char line[320];
    // One byte is kept for the terminator, so at most 319 characters are copied. The terminator
    // then replaces the last one copied: "abc\n" has length 4 and becomes "abc". Empty text gives
    // an empty line, with index 0 used instead of wrapping below zero.
    size_t length = 0;
    while(length < sizeof(line) - 1 && buf[length] != '\0') length++;
    memcpy(line, buf, length);
    line[length > 0 ? length - 1 : 0] = '\0';
    // Levels not matched below go out as debug.
    KivoLogLevel kivo_level = KivoLogLevelDebug;
    if(level == LV_LOG_LEVEL_INFO) {
        kivo_level = KivoLogLevelInfo;
    } else if(level == LV_LOG_LEVEL_WARN) {
        kivo_level = KivoLogLevelWarn;
    } else if(level == LV_LOG_LEVEL_ERROR) {
        kivo_level = KivoLogLevelError;
    }
    // The text is an argument, not the format, so a percent sign in it is printed as it is.
    kivo_log_print_format(kivo_level, TAG, "%s", line);
}

void gui_flush(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    Gui* gui = static_cast<Gui*>(lv_display_get_user_data(display));
    // Direct mode with one buffer: the whole frame goes to the display service.
    GuiDisplayId id = display == gui->displays[GuiDisplayIdFront].lv_display ? GuiDisplayIdFront : GuiDisplayIdBack;
    // Holds because each display is given exactly one buffer in direct mode, so the toolkit
    // renders straight into draw_buffer. The draw calls below take no area and rely on px_map
    // being the start of a whole frame.
    if(px_map != gui->displays[id].draw_buffer) kivo_crash("Flush of a buffer that is not the display's");
    if(id == GuiDisplayIdFront) {
        front_display_draw(static_cast<FrontDisplaySrv*>(gui->displays[id].driver), px_map);
    } else {
        back_display_draw(static_cast<BackDisplaySrv*>(gui->displays[id].driver), px_map);
    }
    // The toolkit treats the buffer as busy until this call, so leaving it out would stall the
    // next refresh.
    lv_display_flush_ready(display);
}

void gui_input_events_callback(const void* message, void* context) {
    Gui* gui = static_cast<Gui*>(context);
    // Waits without limit when all 16 slots are taken, so a slow GUI holds up the publisher
    // instead of losing events.
    kivo_check(kivo_message_queue_put(gui->input_queue, message, KivoWaitForever) == KivoStatusOk);
}

void gui_input_queue_callback(void* object, void* context) {
    (void)object;
    Gui* gui = static_cast<Gui*>(context);
    InputEvent event;
    lv_lock();
    // The zero timeout drains what is queued and then returns to the loop. One lock covers the
    // whole batch, since dispatching runs widget code.
    while(kivo_message_queue_get(gui->input_queue, &event, 0) == KivoStatusOk) {
        gui_dispatch_input(gui, &event);
    }
    lv_unlock();
}

/* Storage thread: only note it; the GUI thread drops the pictures. */
void gui_storage_events_callback(const void* message, void* context) {
    const auto* event = static_cast<const StorageEvent*>(message);
    if(event->type != StorageEventTypeFileChanged) return;
    kivo_event_loop_set_custom_event(static_cast<Gui*>(context)->event_loop, GUI_EVENT_FILES_CHANGED);
}

void gui_custom_event_callback(uint32_t events, void* context) {
    (void)context;
    if(events & GUI_EVENT_FILES_CHANGED) {
        // A picture file may have been rewritten or removed: decode it anew when next drawn.
        lv_lock();
        // A null source drops every cached picture; the event bit does not say which file changed.
        lv_image_cache_drop(nullptr);
        lv_unlock();
    }
}

void gui_tick_callback(void* context) {
    (void)context;
    // No lock is taken here because the toolkit's timer handler takes it itself.
    lv_timer_periodic_handler();
}

// The caller holds the toolkit's lock and passes a driver whose record is already open;
// gui_display_free closes it. buffer_size must cover a whole frame in `format`, as direct mode
// needs: 72 x 16 x 3 = 3456 bytes for the front, one byte per pixel for the back.
void gui_display_create(
    Gui* gui,
    GuiDisplayId id,
    int32_t width,
    int32_t height,
    lv_color_format_t format,
    size_t buffer_size,
    lv_theme_t* (*theme_alloc)(lv_display_t* display),
    void* driver) {
    GuiDisplay* display = &gui->displays[id];
    display->driver = driver;
    display->draw_buffer = static_cast<uint8_t*>(kivo_malloc(buffer_size));
    display->lv_display = lv_display_create(width, height);
    lv_display_set_user_data(display->lv_display, gui);
    // Set before the buffers, because the toolkit works out the row stride and the size needed
    // from the colour format.
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(
        display->lv_display,
        display->draw_buffer,
        nullptr,
        static_cast<uint32_t>(buffer_size),
        LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(display->lv_display, gui_flush);
    // Before anything is drawn: every object takes its look from the theme when it is made.
    lv_display_set_theme(display->lv_display, theme_alloc(display->lv_display));
}

void gui_display_free(GuiDisplay* display, void (*theme_free)(lv_theme_t* theme), const char* record) {
    // Fetched first, as the display cannot be asked once deleted. The theme and the draw buffer
    // are freed only after the display that uses them.
    lv_theme_t* theme = lv_display_get_theme(display->lv_display);
    lv_display_delete(display->lv_display);
    theme_free(theme);
    kivo_free(display->draw_buffer);
    kivo_record_close(record);
}

} // namespace

Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(kivo_malloc(sizeof(Gui)));
    gui->power = kivo_record_open(RECORD_POWER);
    gui->event_loop = kivo_event_loop_alloc();
    gui->input_queue = kivo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    kivo_event_loop_subscribe_message_queue(
        gui->event_loop, gui->input_queue, KivoEventLoopEventIn, gui_input_queue_callback, gui);
    kivo_event_loop_tick_set(gui->event_loop, GUI_TICK_PERIOD_MS, gui_tick_callback, gui);
    kivo_event_loop_set_custom_event_callback(gui->event_loop, gui_custom_event_callback, gui);

    lv_init();
    lv_kivo_os_init();
    lv_storage_driver_init();
    lv_log_register_print_cb(gui_log_bridge);

    // Held over both displays and the layers, so no other thread that honours the lock sees them
    // half built.
    lv_lock();
    gui_display_create(
        gui,
        GuiDisplayIdFront,
        GUI_FRONT_WIDTH,
        GUI_FRONT_HEIGHT,
        LV_COLOR_FORMAT_RGB888,
        GUI_FRONT_BUFFER_SIZE,
        lv_theme_front_alloc,
        kivo_record_open(RECORD_FRONT_DISPLAY));
    int32_t back_width = static_cast<int32_t>(back_display_get_width());
    int32_t back_height = static_cast<int32_t>(back_display_get_height());
    gui_display_create(
        gui,
        GuiDisplayIdBack,
        back_width,
        back_height,
        LV_COLOR_FORMAT_L8,
        static_cast<size_t>(back_width * back_height),
        lv_theme_back_alloc,
        kivo_record_open(RECORD_BACK_DISPLAY));
    // Needs both lv_display pointers and their themes in place, since it reads the toolkit's
    // layers and creates an object on the back screen.
    gui_layers_init(gui);
    lv_unlock();

    gui->input_events = static_cast<KivoPubSub*>(kivo_record_open(RECORD_INPUT_EVENTS));
    gui->input_subscription = kivo_pubsub_subscribe(gui->input_events, gui_input_events_callback, gui);
    gui->storage_events = storage_get_pubsub(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE)));
    gui->storage_subscription = kivo_pubsub_subscribe(gui->storage_events, gui_storage_events_callback, gui);
    // Last, so whoever opens the record finds displays, layers and subscriptions ready.
    kivo_record_create(RECORD_GUI, gui);
    return gui;
}

void gui_free(Gui* gui) {
    kivo_check(gui);
    // Withdrawn before anything is taken apart. Both subscriptions end next, because their
    // callbacks use the input queue and the event loop freed further down.
    kivo_record_destroy(RECORD_GUI);
    kivo_pubsub_unsubscribe(gui->storage_events, gui->storage_subscription);
    kivo_record_close(RECORD_STORAGE);
    kivo_pubsub_unsubscribe(gui->input_events, gui->input_subscription);
    kivo_record_close(RECORD_INPUT_EVENTS);
    lv_lock();
    for(GuiLayer& layer : gui->layers) {
        // Owners remove their callbacks before they go; what is left is freed here.
        while(GuiInputItem* item = layer.input_list) {
            layer.input_list = item->next;
            kivo_free(item);
        }
    }
    gui_display_free(&gui->displays[GuiDisplayIdFront], lv_theme_front_free, RECORD_FRONT_DISPLAY);
    gui_display_free(&gui->displays[GuiDisplayIdBack], lv_theme_back_free, RECORD_BACK_DISPLAY);
    lv_unlock();
    lv_storage_driver_deinit();
    lv_deinit();
    lv_kivo_os_deinit();
    // The queue leaves the loop before it is freed, so the loop never holds a dead object.
    kivo_event_loop_unsubscribe(gui->event_loop, gui->input_queue);
    kivo_message_queue_free(gui->input_queue);
    kivo_event_loop_free(gui->event_loop);
    kivo_record_close(RECORD_POWER);
    kivo_free(gui);
}

extern "C" {

int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    kivo_event_loop_run(gui->event_loop);
    // Reached only if the loop returns, which the service treats as fatal.
    kivo_crash("Gui service ended");
}

} // extern "C"
