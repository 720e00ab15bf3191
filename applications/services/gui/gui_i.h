#pragma once
#include "gui.h"

#include <kivo.h>
#include <lvgl.h>

#define GUI_INPUT_QUEUE_SIZE 16
/* The event loop drives the toolkit's timers; the displays refresh every 16 ms. */
#define GUI_TICK_PERIOD_MS 8
#define GUI_FRONT_WIDTH 72
#define GUI_FRONT_HEIGHT 16
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3)
/* Custom event of the GUI loop: files changed on the card, decoded pictures may be stale. */
#define GUI_EVENT_FILES_CHANGED (1U << 0)

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list;
    /* While the callbacks are walked, removed items are only marked (callback
     * null) and freed after the walk, so a callback may remove any other. */
    uint32_t dispatching;
    lv_obj_t* root_objs[GUI_DISPLAY_COUNT];
};

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;
    void* driver;
} GuiDisplay;

struct Gui {
    void* power;
    KivoEventLoop* event_loop;
    KivoMessageQueue* input_queue;
    KivoPubSub* input_events;
    KivoPubSubSubscription* input_subscription;
    KivoPubSub* storage_events;
    KivoPubSubSubscription* storage_subscription;
    GuiDisplay displays[GUI_DISPLAY_COUNT];
    GuiLayer layers[GUI_LAYER_COUNT];
};

#ifdef __cplusplus
extern "C" {
#endif

/* The service on the calling thread: the toolkit, both displays, the input
 * path and the record "gui" (opens "power", "front_display", "back_display",
 * "input_events" and "storage"). gui_srv then runs its loop for good. */
Gui* gui_alloc(void);
/* The loop must have stopped (tests only: the service never ends). */
void gui_free(Gui* gui);

/* Makes the layer roots on both displays (lv_display set) and empty input lists. */
void gui_layers_init(Gui* gui);
/* Walks the layers with one event, as the GUI thread does with the lock held; true when consumed. */
bool gui_dispatch_input(Gui* gui, const InputEvent* event);

#ifdef __cplusplus
}
#endif
