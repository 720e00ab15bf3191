/*
 * Shows the local time on the displays and redraws it from a periodic timer until the user or the
 * loader ends it. clock_app builds the screens, then stays inside the event loop on its own
 * thread; each timer tick reads the clock, formats the text and writes it to the labels under the
 * GUI lock. Input arrives on the GUI thread and only posts an event bit, which the loop turns into
 * a stop. Automatic updates are paused before the screens appear and resumed after they are gone,
 * so the two calls must stay paired.
 */
#include <updater.h>
#include "clock_i.h"

#include <cli_commands.h>
#include <gui.h>
#include <kivo.h>
#include <kivo_hal_rtc.h>
#include <label.h>
#include <lvgl.h>

#include <atomic>
#include <stdio.h>

#define TAG "Clock"

namespace {

constexpr uint32_t clock_event_back = 1U << 0;

// Only the pointer is kept, so the hook struct must outlive its use here.
std::atomic<const ClockUpdatesHook*> clock_updates_hook{nullptr};

struct ClockApp {
    Gui* gui;
    KivoEventLoop* event_loop;
    KivoEventLoopTimer* refresh_timer;
    Widget* screens[GUI_DISPLAY_COUNT];
    Label* labels[GUI_DISPLAY_COUNT];
};

// A hook with a set_paused function takes the call and the updater is left alone. The hook is
// looked up on each call, so it has to stay the same between a pause and its resume.
void clock_set_updates_paused(bool paused) {
    const ClockUpdatesHook* hook = clock_updates_hook.load();
    if(hook && hook->set_paused) {
        hook->set_paused(paused, hook->context);
        return;
    }
    // The updater itself; a build without it has no automatic updates to pause.
    // A resume gives back only the pause taken here.
    static std::atomic<bool> taken{false};
    // If the updater record is missing, the pause returns with taken still false; the later resume
    // then compares false with false and returns too, without opening the record.
    if(paused == taken.load() || (paused && !kivo_record_exists(RECORD_UPDATER))) return;
    auto* updater = static_cast<Updater*>(kivo_record_open(RECORD_UPDATER));
    if(paused) {
        updater_pause_autoupdates(updater);
    } else {
        updater_resume_autoupdates(updater);
    }
    kivo_record_close(RECORD_UPDATER);
    taken.store(paused);
}

// An unknown timezone name falls back to the default zone; if that is missing too, or the
// conversion fails, the time shown is UTC.
void clock_local_time(DateTime* local) {
    uint64_t utc_ms = kivo_hal_rtc_get_timestamp_ms();
    KivoString* name = kivo_string_alloc();
    cli_commands_get_timezone(name);
    const UtzZone* zone = utz_zone_find(kivo_string_get_cstr(name));
    if(!zone) zone = utz_zone_find(CLI_DEFAULT_TIMEZONE);
    kivo_string_free(name);
    utz_offset_t offset;
    if(!zone || !datetime_get_local_time(zone, utc_ms, local, &offset)) {
        datetime_timestamp_ms_to_datetime(utc_ms, local);
    }
}

// Time and text are prepared before the lock is taken, so the GUI is held up only for the label
// writes. The labels must already exist.
void clock_refresh(ClockApp* app) {
    DateTime local;
    clock_local_time(&local);
    char text[CLOCK_TEXT_SIZE];
    clock_format_time(&local, text, sizeof(text));
    gui_lock(app->gui);
    for(Label* label : app->labels) label_set_text(label, text);
    gui_unlock(app->gui);
}

void clock_refresh_callback(void* context) {
    clock_refresh(static_cast<ClockApp*>(context));
}

void clock_custom_event_callback(uint32_t events, void* context) {
    auto* app = static_cast<ClockApp*>(context);
    if(events & clock_event_back) kivo_event_loop_stop(app->event_loop);
}

/* GUI thread: raises an event bit, which never waits. */
bool clock_input_callback(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || event->key != InputKeyBack) return false;
    kivo_event_loop_set_custom_event(static_cast<ClockApp*>(context)->event_loop, clock_event_back);
    return true;
}

} // namespace

extern "C" {

void clock_set_updates_hook(const ClockUpdatesHook* hook) {
    clock_updates_hook.store(hook);
}

// 9:05:07 on 3 February 2025 gives "   09:05:07", a line break and "03-02-2025": 22 characters and
// the terminator.
void clock_format_time(const DateTime* local, char* text, size_t size) {
    snprintf(
        text,
        size,
        "   %02d:%02d:%02d\n%02d-%02d-%04d",
        local->hour,
        local->minute,
        local->second,
        local->day,
        local->month,
        local->year);
}

int32_t clock_app(void* context) {
    KIVO_UNUSED(context);
    auto* app = static_cast<ClockApp*>(kivo_malloc(sizeof(ClockApp)));
    app->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    app->event_loop = kivo_event_loop_alloc();
    app->refresh_timer =
        kivo_event_loop_timer_alloc(app->event_loop, clock_refresh_callback, KivoEventLoopTimerTypePeriodic, app);
    kivo_event_loop_set_custom_event_callback(app->event_loop, clock_custom_event_callback, app);
    clock_set_updates_paused(true);

    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    for(int d = 0; d < GUI_DISPLAY_COUNT; d++) {
        // Over whatever lies below the main layer.
        app->screens[d] = widget_alloc(gui_layer_get_root_widget(main_layer, static_cast<GuiDisplayId>(d)));
        widget_set_size(app->screens[d], LV_PCT(100), LV_PCT(100));
        widget_set_background_color(app->screens[d], Color{0, 0, 0, 0xFF});
        app->labels[d] = label_alloc(app->screens[d]);
        widget_set_align(label_get_base(app->labels[d]), AlignCenter);
    }
    gui_layer_add_input_callback(main_layer, clock_input_callback, app);
    gui_unlock(app->gui);
    // Fills the labels now, since the timer callback can run only once the loop does.
    clock_refresh(app);
    kivo_event_loop_timer_start(app->refresh_timer, CLOCK_REFRESH_MS);

    // Back (our event) or the loader's Exit (the loop's own signal handling) ends it.
    kivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The input callback posts to the event loop, so it has to go before the loop is freed below.
    gui_layer_remove_input_callback(main_layer, clock_input_callback);
    for(Widget* screen : app->screens) widget_free(screen);
    gui_unlock(app->gui);
    clock_set_updates_paused(false);
    kivo_event_loop_timer_free(app->refresh_timer);
    kivo_event_loop_free(app->event_loop);
    kivo_record_close(RECORD_GUI);
    kivo_free(app);
    return 0;
}

} // extern "C"
