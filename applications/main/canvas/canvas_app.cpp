/* The canvas application: one widget per element id on the GUI's main layer,
 * one-shot timers for their time-outs, and the front display's mirror on the
 * back display while nothing else is there. */
#include "canvas_app_i.h"

#include <kivo.h>
#include <kivo_hal_rtc.h>

#include <string.h>

#define TAG "Canvas"

namespace {

/* The longest time-out an event-loop timer can count in milliseconds. */
constexpr uint32_t canvas_max_timeout_s = UINT32_MAX / 1000;

uint32_t bucket_of(const char* id) {
    uint32_t hash = 2166136261u; // FNV-1a
    for(const char* p = id; *p; p++) hash = (hash ^ (uint8_t)*p) * 16777619u;
    return hash % CANVAS_WIDGET_BUCKETS;
}

Widget* main_root(CanvasApp* canvas, uint8_t display) {
    return gui_layer_get_root_widget(gui_get_layer(canvas->gui, GuiLayerIdMain), (GuiDisplayId)display);
}

Widget* widget_base(CanvasWidget* widget) {
    switch(widget->type) {
    case CanvasElementTypeImage: return image_get_base(widget->image);
    case CanvasElementTypeText: return label_get_base(widget->label);
    default: return countdown_get_base(widget->countdown);
    }
}

/* Under the GUI lock. */
void widget_free_object(CanvasWidget* widget) {
    if(widget->object == nullptr) return;
    switch(widget->type) {
    case CanvasElementTypeImage: image_free(widget->image); break;
    case CanvasElementTypeText: label_free(widget->label); break;
    default: countdown_free(widget->countdown); break;
    }
    widget->object = nullptr;
}

/* Under the GUI lock. */
void widget_create_object(CanvasApp* canvas, CanvasWidget* widget) {
    Widget* root = main_root(canvas, widget->display);
    switch(widget->type) {
    case CanvasElementTypeImage: widget->image = image_alloc(root); break;
    case CanvasElementTypeText: widget->label = label_alloc(root); break;
    default: widget->countdown = countdown_alloc(root); break;
    }
}

/* Everything but the GUI object (free that first, under the lock). */
void widget_release(CanvasWidget* widget) {
    if(widget->timeout_timer) kivo_event_loop_timer_free(widget->timeout_timer);
    if(widget->timeout_context) {
        kivo_free(widget->timeout_context->id);
        kivo_free(widget->timeout_context);
    }
    kivo_free(widget->id);
    kivo_free(widget);
}

void map_insert(CanvasApp* canvas, CanvasWidget* widget) {
    uint32_t bucket = bucket_of(widget->id);
    widget->next = canvas->widgets[bucket];
    canvas->widgets[bucket] = widget;
    canvas->widget_count++;
}

void map_remove(CanvasApp* canvas, CanvasWidget* widget) {
    for(CanvasWidget** link = &canvas->widgets[bucket_of(widget->id)]; *link; link = &(*link)->next) {
        if(*link != widget) continue;
        *link = widget->next;
        canvas->widget_count--;
        return;
    }
    kivo_crash("Canvas widget not in its map");
}

void destroy_all_widgets(CanvasApp* canvas) {
    gui_lock(canvas->gui);
    for(CanvasWidget* bucket : canvas->widgets) {
        for(CanvasWidget* widget = bucket; widget; widget = widget->next) widget_free_object(widget);
    }
    gui_unlock(canvas->gui);
    for(CanvasWidget*& bucket : canvas->widgets) {
        while(CanvasWidget* widget = bucket) {
            bucket = widget->next;
            widget_release(widget);
        }
    }
    canvas->widget_count = 0;
}

/* The front display's mirror shows on the back display exactly while no
 * element is there. */
void canvas_check_back_screen_empty(CanvasApp* canvas) {
    bool back_empty = true;
    for(CanvasWidget* bucket : canvas->widgets) {
        for(CanvasWidget* widget = bucket; widget; widget = widget->next) {
            if(widget->display == GuiDisplayIdBack) back_empty = false;
        }
    }
    gui_lock(canvas->gui);
    widget_set_visible(display_mirror_get_base(canvas->display_mirror), back_empty);
    gui_unlock(canvas->gui);
}

/* Vertical correction of a text's box so that its glyphs, not the font's
 * line box, sit at the anchor. */
int32_t text_y_correction(uint8_t font, uint8_t anchor) {
    bool big = font == GuiFontBf7x10;
    if(anchor & AlignBitmaskBottom) return big ? 2 : 0;
    if(anchor & AlignBitmaskVerCenter) return big ? 0 : -1;
    return -2;
}

/* x and y are display coordinates of the element's anchor point. */
void canvas_element_update_generic(CanvasApp* canvas, CanvasWidget* widget, const CanvasElement* element) {
    Widget* root = main_root(canvas, element->display);
    int32_t width = widget_get_width(root);
    int32_t height = widget_get_height(root);
    uint8_t anchor = widget_align_to_bitmask((Align)element->align);
    int32_t x = element->x;
    int32_t y = element->y;
    if(anchor & AlignBitmaskRight) {
        x -= width;
    } else if(anchor & AlignBitmaskHorCenter) {
        x -= width / 2;
    }
    if(anchor & AlignBitmaskBottom) {
        y -= height;
    } else if(anchor & AlignBitmaskVerCenter) {
        y -= height / 2;
    }
    if(element->type == CanvasElementTypeText) y += text_y_correction(element->text.font, anchor);
    Widget* base = widget_base(widget);
    widget_set_align(base, (Align)element->align);
    widget_set_pos(base, x, y);
}

void canvas_element_set_content(CanvasWidget* widget, const CanvasElement* element) {
    switch(element->type) {
    case CanvasElementTypeImage:
        // An unreadable file shows the load-error icon.
        image_set_source(widget->image, kivo_string_get_cstr(element->image.file_path));
        break;
    case CanvasElementTypeText: {
        const CanvasElementText* text = &element->text;
        label_set_text(widget->label, text->text_str ? text->text_str : "");
        label_set_font(widget->label, (GuiFont)text->font);
        label_set_text_color(widget->label, text->color);
        Widget* base = label_get_base(widget->label);
        if(text->width > 0) {
            widget_set_width(base, (int32_t)text->width);
        } else {
            widget_set_width_content(base);
        }
        if(text->scroll_rate_cpm > 0) {
            label_set_long_content_mode(widget->label, LabelLongContentModeScrollCircular,
                label_calculate_scroll_duration(widget->label, text->scroll_rate_cpm));
        } else {
            label_set_long_content_mode(widget->label, LabelLongContentModeClip, 0);
        }
        break;
    }
    default:
        countdown_set_text_color(widget->countdown, element->countdown.color);
        countdown_begin(widget->countdown, element->countdown.timestamp,
            (CountdownDirection)element->countdown.direction, (CountdownShowHour)element->countdown.hours);
        break;
    }
}

uint32_t effective_timeout_s(const CanvasElement* element) {
    if(element->timeout != 0) return element->timeout < canvas_max_timeout_s ? element->timeout : canvas_max_timeout_s;
    if(element->display_until <= 0) return 0;
    int64_t now = (int64_t)(kivo_hal_rtc_get_timestamp_ms() / 1000);
    int64_t left = element->display_until - now;
    if(left < 1) return 1;
    return left < (int64_t)canvas_max_timeout_s ? (uint32_t)left : canvas_max_timeout_s;
}

void canvas_element_timeout(void* context);

bool canvas_element_update(CanvasApp* canvas, const CanvasElement* element) {
    if(element->id == nullptr) return false;
    CanvasWidget* widget = canvas_app_find_widget(canvas, element->id);
    if(widget && widget->type != element->type) {
        KIVO_LOG_W(TAG, "Element %s cannot change its type", element->id);
        return false;
    }
    bool is_new = widget == nullptr;
    if(is_new) {
        widget = static_cast<CanvasWidget*>(kivo_calloc(1, sizeof(CanvasWidget)));
        widget->id = kivo_strdup(element->id);
        widget->type = element->type;
        widget->display = element->display;
    }

    gui_lock(canvas->gui);
    if(widget->object && widget->display != element->display) {
        // Moved to the other display: its object belongs to the other root.
        widget_free_object(widget);
    }
    widget->display = element->display;
    if(widget->object == nullptr) widget_create_object(canvas, widget);
    canvas_element_set_content(widget, element);
    canvas_element_update_generic(canvas, widget, element);
    gui_unlock(canvas->gui);

    uint32_t timeout = effective_timeout_s(element);
    if(timeout > 0) {
        if(widget->timeout_context == nullptr) {
            widget->timeout_context =
                static_cast<CanvasWidgetTimeoutContext*>(kivo_calloc(1, sizeof(CanvasWidgetTimeoutContext)));
            widget->timeout_context->canvas = canvas;
            widget->timeout_context->id = kivo_strdup(element->id);
        }
        if(widget->timeout_timer == nullptr) {
            widget->timeout_timer = kivo_event_loop_timer_alloc(
                canvas->event_loop, canvas_element_timeout, KivoEventLoopTimerTypeOnce, widget->timeout_context);
        }
        kivo_event_loop_timer_start(widget->timeout_timer, timeout * 1000);
    } else if(widget->timeout_timer) {
        kivo_event_loop_timer_free(widget->timeout_timer);
        widget->timeout_timer = nullptr;
    }
    if(is_new) map_insert(canvas, widget);
    return true;
}

void canvas_element_timeout(void* context) {
    auto* timeout_context = static_cast<CanvasWidgetTimeoutContext*>(context);
    CanvasApp* canvas = timeout_context->canvas;
    CanvasWidget* widget = canvas_app_find_widget(canvas, timeout_context->id);
    kivo_check(widget);
    KIVO_LOG_D(TAG, "Element %s timed out", widget->id);
    gui_lock(canvas->gui);
    widget_free_object(widget);
    gui_unlock(canvas->gui);
    map_remove(canvas, widget);
    widget_release(widget); // frees its timer (after this call) and this context
    canvas_check_back_screen_empty(canvas);
    if(canvas->widget_count == 0) kivo_event_loop_stop(canvas->event_loop);
}

void adopt_app_id(CanvasApp* canvas, const char* app_id) {
    if(canvas->app_id) kivo_free(canvas->app_id);
    canvas->app_id = kivo_strdup(app_id);
}

bool canvas_handle_show(CanvasApp* canvas, const CanvasAppQueueEvent* event) {
    if(event->app_id == nullptr || event->elements == nullptr) return false;
    if(canvas->app_id == nullptr) {
        adopt_app_id(canvas, event->app_id);
    } else if(strcmp(canvas->app_id, event->app_id) != 0) {
        // One application's picture at a time: a new one replaces it whole.
        destroy_all_widgets(canvas);
        adopt_app_id(canvas, event->app_id);
    }
    bool result = true;
    for(size_t i = 0; i < canvas_element_array_size(event->elements) && result; i++) {
        result = canvas_element_update(canvas, canvas_element_array_get(event->elements, i));
    }
    canvas_check_back_screen_empty(canvas);
    return result;
}

bool canvas_handle_delete(CanvasApp* canvas, const CanvasAppQueueEvent* event) {
    if(event->app_id && canvas->app_id && strcmp(event->app_id, canvas->app_id) != 0) return false;
    destroy_all_widgets(canvas);
    canvas_check_back_screen_empty(canvas);
    kivo_event_loop_stop(canvas->event_loop);
    return true;
}

void event_free_copies(CanvasAppQueueEvent* event) {
    if(event->app_id) kivo_free(event->app_id);
    if(event->elements) canvas_element_array_free(event->elements);
}

void event_answer(CanvasAppQueueEvent* event, bool result, bool ending = false) {
    event_free_copies(event);
    *event->result = result;
    *event->ending = ending;
    api_lock_unlock(event->lock);
}

void canvas_queue_callback(void* object, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    CanvasAppQueueEvent event;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &event, 0) == KivoStatusOk);
    bool result = false;
    switch(event.type) {
    case CanvasAppQueueEventTypeShow: result = canvas_handle_show(canvas, &event); break;
    case CanvasAppQueueEventTypeDelete: result = canvas_handle_delete(canvas, &event); break;
    default: break;
    }
    event_answer(&event, result);
}

/* Answers every waiting sender: the application is ending. */
void canvas_drain_queue(CanvasApp* canvas) {
    CanvasAppQueueEvent event;
    while(kivo_message_queue_get(canvas->event_queue, &event, 0) == KivoStatusOk) event_answer(&event, false, true);
}

bool canvas_input_callback(const InputEvent* event, void* context) {
    auto* canvas = static_cast<CanvasApp*>(context);
    if(event->key == InputKeyBack && event->type == InputTypeShort) kivo_event_loop_stop(canvas->event_loop);
    return false; // the others may see it too
}

bool canvas_send(CanvasApp* canvas, CanvasAppQueueEvent* event, bool* ending) {
    bool result = false;
    event->lock = api_lock_alloc_locked();
    event->result = &result;
    event->ending = ending;
    *ending = false;
    kivo_check(kivo_message_queue_put(canvas->event_queue, event, KivoWaitForever) == KivoStatusOk);
    api_lock_wait_unlock_and_free(event->lock);
    return result;
}

} // namespace

extern "C" {

CanvasWidget* canvas_app_find_widget(CanvasApp* canvas, const char* id) {
    kivo_check(canvas && id);
    for(CanvasWidget* widget = canvas->widgets[bucket_of(id)]; widget; widget = widget->next) {
        if(strcmp(widget->id, id) == 0) return widget;
    }
    return nullptr;
}

CanvasApp* canvas_app_alloc(void) {
    auto* canvas = static_cast<CanvasApp*>(kivo_calloc(1, sizeof(CanvasApp)));
    canvas->event_loop = kivo_event_loop_alloc();
    canvas->event_queue = kivo_message_queue_alloc(CANVAS_EVENT_QUEUE_SIZE, sizeof(CanvasAppQueueEvent));
    kivo_event_loop_subscribe_message_queue(
        canvas->event_loop, canvas->event_queue, KivoEventLoopEventIn, canvas_queue_callback, canvas);
    canvas->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    gui_lock(canvas->gui);
    gui_layer_add_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), canvas_input_callback, canvas);
    // The canvas is the picture: nothing of the layers beneath shows through.
    for(uint8_t display = 0; display < GUI_DISPLAY_COUNT; display++) {
        Widget* root = main_root(canvas, display);
        Widget* background = widget_alloc(root);
        widget_set_size(background, widget_get_width(root), widget_get_height(root));
        widget_set_background_color(background, Color{0, 0, 0, 0xFF});
        canvas->backgrounds[display] = background;
    }
    canvas->display_mirror = display_mirror_alloc(main_root(canvas, GuiDisplayIdBack));
    gui_unlock(canvas->gui);
    kivo_record_create(RECORD_CANVAS, canvas);
    return canvas;
}

void canvas_app_free(CanvasApp* canvas) {
    kivo_check(canvas);
    // A sender may hold the record while it waits for an answer that the
    // stopped loop will not give: answer it here, so it lets go.
    while(!kivo_record_destroy(RECORD_CANVAS)) {
        canvas_drain_queue(canvas);
        kivo_delay_ms(1);
    }
    destroy_all_widgets(canvas);
    gui_lock(canvas->gui);
    gui_layer_remove_input_callback(gui_get_layer(canvas->gui, GuiLayerIdMain), canvas_input_callback);
    display_mirror_free(canvas->display_mirror);
    for(Widget* background : canvas->backgrounds) widget_free(background);
    gui_unlock(canvas->gui);
    kivo_record_close(RECORD_GUI);
    kivo_event_loop_unsubscribe(canvas->event_loop, canvas->event_queue);
    canvas_drain_queue(canvas);
    kivo_message_queue_free(canvas->event_queue);
    kivo_event_loop_free(canvas->event_loop);
    if(canvas->app_id) kivo_free(canvas->app_id);
    kivo_free(canvas);
}

CanvasShowStatus canvas_show_elements_ex(CanvasApp* canvas, const char* app_id, const CanvasElementArray* elements) {
    kivo_check(canvas && app_id && elements);
    CanvasAppQueueEvent event = {};
    event.type = CanvasAppQueueEventTypeShow;
    event.app_id = kivo_strdup(app_id);
    event.elements = canvas_element_array_clone(elements);
    bool ending = false;
    bool shown = canvas_send(canvas, &event, &ending);
    if(shown) return CanvasShowStatusShown;
    return ending ? CanvasShowStatusEnding : CanvasShowStatusRefused;
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id, const CanvasElementArray* elements) {
    return canvas_show_elements_ex(canvas, app_id, elements) == CanvasShowStatusShown;
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id) {
    kivo_check(canvas);
    CanvasAppQueueEvent event = {};
    event.type = CanvasAppQueueEventTypeDelete;
    event.app_id = app_id ? kivo_strdup(app_id) : nullptr;
    bool ending = false;
    return canvas_send(canvas, &event, &ending);
}

int32_t canvas_app(void* p) {
    (void)p;
    CanvasApp* canvas = canvas_app_alloc();
    kivo_event_loop_run(canvas->event_loop);
    canvas_app_free(canvas);
    return 0;
}

} // extern "C"
