#pragma once
/* The canvas application's state, for its tests. */
#include "canvas_app.h"

#include <core/event_loop.h>
#include <core/event_flag.h>
#include <gui.h>
#include <modules/countdown.h>
#include <modules/display_mirror.h>
#include <modules/image.h>
#include <modules/label.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CANVAS_EVENT_QUEUE_SIZE 8
#define CANVAS_WIDGET_BUCKETS 16

typedef enum {
    CanvasAppQueueEventTypeShow = 0,
    CanvasAppQueueEventTypeDelete = 1,
} CanvasAppQueueEventType;

typedef struct {
    uint8_t type; /* CanvasAppQueueEventType */
    KivoApiLock lock;
    bool* result;
    bool* ending; /* set when answered by an application that is ending */
    char* app_id;                 /* owned copy, or null */
    CanvasElementArray* elements; /* owned copy (show only) */
} CanvasAppQueueEvent;

typedef struct CanvasWidget CanvasWidget;

typedef struct {
    CanvasApp* canvas;
    char* id; /* owned copy */
} CanvasWidgetTimeoutContext;

struct CanvasWidget {
    CanvasWidget* next; /* in its bucket */
    char* id;           /* owned: the key */
    KivoEventLoopTimer* timeout_timer;
    CanvasWidgetTimeoutContext* timeout_context;
    uint8_t type;    /* CanvasElementType */
    uint8_t display; /* GuiDisplayId */
    union {
        Image* image;
        Label* label;
        Countdown* countdown;
        void* object;
    };
};

struct CanvasApp {
    KivoEventLoop* event_loop;
    KivoMessageQueue* event_queue;
    Gui* gui;
    CanvasWidget* widgets[CANVAS_WIDGET_BUCKETS]; /* element id -> widget */
    size_t widget_count;
    Widget* backgrounds[GUI_DISPLAY_COUNT]; /* black, under the elements */
    DisplayMirror* display_mirror;
    char* app_id; /* owned; null until the first show */
};

CanvasApp* canvas_app_alloc(void);
/* Withdraws the record (answering senders that still wait), then frees. */
void canvas_app_free(CanvasApp* canvas);
CanvasWidget* canvas_app_find_widget(CanvasApp* canvas, const char* id);

#ifdef __cplusplus
}
#endif
