/*
 * Holds the displays at boot until the exit signal comes, then either clears them and ends or runs
 * the first-run step. Control passes through thread flags: the signal callback, the GUI input
 * callback and the timer each raise a bit on the application's thread, and that thread does the
 * real work when a wait returns. power_on_app waits for the exit bit first; only when the marker
 * file is absent does it go on to wait for Start or power off. Widgets are created and freed under
 * the GUI lock.
 */
#include "power_on_i.h"

#include <anim_image.h>
#include <back_display.h>
#include <front_display.h>
#include <gui.h>
#include <input.h>
#include <kivo.h>
#include <label.h>
#include <lvgl.h>
#include <power.h>
#include <storage/storage.h>

#define TAG "PowerON"

namespace {

bool power_on_default_power_off(void* context) {
    return power_off(static_cast<Power*>(context));
}

// Called once in a first run that ends in power off; power_on_set_power_off replaces it and must
// do so before that point.
PowerOnPowerOff power_on_power_off = power_on_default_power_off;

// One bit for each reason to wake, so a single wait can watch several and the result tells which
// came.
enum : uint32_t {
    PowerOnFlagStart = 1U << 0,
    PowerOnFlagPowerOff = 1U << 1,
    PowerOnFlagExit = 1U << 2,
};

struct PowerOnApp {
    Gui* gui;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    Input* input;
    Power* power;
    Storage* storage;
    // The thread that runs power_on_app; the callbacks set their flags on it.
    KivoThreadId thread;
    KivoTimer* back_to_transport_timer;
};

// Raises the same bit as a long Back, so the timeout and the key share one power-off path.
void power_on_back_to_transport_callback(void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    kivo_thread_flags_set(app->thread, PowerOnFlagPowerOff);
}

bool power_on_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    kivo_check(context);
    auto* app = static_cast<PowerOnApp*>(context);
    if(signal != KivoSignalExit) return false;
    kivo_thread_flags_set(app->thread, PowerOnFlagExit);
    return true;
}

/* GUI thread: only raises a thread flag, so it never waits. */
bool power_on_input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    // Short and long presses are consumed whatever the key, even when they raise no flag; other
    // event types are passed over with false.
    if(event->type != InputTypeShort && event->type != InputTypeLong) return false;
    if(event->type == InputTypeShort && event->key == InputKeyStart) {
        kivo_thread_flags_set(app->thread, PowerOnFlagStart);
    } else if(event->type == InputTypeLong && event->key == InputKeyBack) {
        kivo_thread_flags_set(app->thread, PowerOnFlagPowerOff);
    }
    return true;
}

/* "Starting..." centred on an opaque screen over whatever lies below the main layer. */
Widget* power_on_starting_alloc(Gui* gui, GuiDisplayId display) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
    Widget* screen = widget_alloc(root);
    widget_set_size(screen, LV_PCT(100), LV_PCT(100));
    widget_set_background_color(screen, Color{0, 0, 0, 0xFF});
    Label* label = label_alloc(screen);
    label_set_text(label, "Starting...");
    widget_set_align(label_get_base(label), AlignCenter);
    return screen;
}

// The caller holds the GUI lock. If the source can't be set, the widget is still returned without
// a range, so the caller frees it the same way in both cases.
AnimImage* power_on_animation_alloc(Gui* gui, GuiDisplayId display, const char* path) {
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
    AnimImage* animation = anim_image_alloc(root);
    widget_set_align(anim_image_get_base(animation), AlignCenter);
    if(anim_image_set_source(animation, path)) {
        // The opening plays once, then the waiting part loops.
        anim_image_set_range(animation, POWER_ON_LOOP_FIRST_FRAME, POWER_ON_LOOP_LAST_FRAME, true, true);
    }
    return animation;
}

// A timeout is a normal answer that callers compare against, so it is let through before the error
// bit is checked; any other error stops the program.
uint32_t power_on_wait(uint32_t flags, uint32_t timeout) {
    uint32_t result = kivo_thread_flags_wait(flags, KivoFlagWaitAny, timeout);
    kivo_check(result == KivoFlagErrorTimeout || !(result & KivoFlagError));
    return result;
}

/* First run: the power-on screens until Start (set up) or long Back / the
 * 15 minutes (off). */
void power_on_first_run(PowerOnApp* app, Widget* screens[GUI_DISPLAY_COUNT]) {
    // Resolved here: the toolkit reads the frames later from the GUI thread.
    KivoString* front_path = kivo_string_alloc_set_str(POWER_ON_FRONT_ANIMATION_PATH);
    KivoString* back_path = kivo_string_alloc_set_str(POWER_ON_BACK_ANIMATION_PATH);
    storage_common_resolve_path(app->storage, front_path);
    storage_common_resolve_path(app->storage, back_path);

    GuiLayer* main_layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    for(int d = 0; d < GUI_DISPLAY_COUNT; d++) {
        // The old screens go in the same lock hold that creates the animations, so no frame is
        // drawn between them. An entry is null when the exit signal came before "Starting..." was
        // shown.
        if(screens[d]) widget_free(screens[d]);
        screens[d] = nullptr;
    }
    AnimImage* front = power_on_animation_alloc(app->gui, GuiDisplayIdFront, kivo_string_get_cstr(front_path));
    AnimImage* back = power_on_animation_alloc(app->gui, GuiDisplayIdBack, kivo_string_get_cstr(back_path));
    gui_layer_add_input_callback(main_layer, power_on_input_callback, app);
    gui_unlock(app->gui);
    kivo_string_free(front_path);
    kivo_string_free(back_path);

    // The exit bit is not in this mask, so an exit signal does not end the first run. The wait has
    // no timeout of its own; the timer started in power_on_app bounds it.
    uint32_t flags = power_on_wait(PowerOnFlagStart | PowerOnFlagPowerOff, KivoWaitForever);
    // Power off wins when both bits are set. The marker is not written on this path, so the next
    // boot shows the first run again. A refusal is only logged and the step still ends.
    if(flags & PowerOnFlagPowerOff) {
        KIVO_LOG_I(TAG, "Powering off");
        if(!power_on_power_off(app->power)) KIVO_LOG_W(TAG, "Power off refused");
    } else {
        kivo_timer_stop(app->back_to_transport_timer);
        File* file = storage_file_alloc(app->storage);
        // Nothing is written to the file: its existence alone is what power_on_app tests. If it
        // can't be created the application carries on, and the first run comes back at the next
        // boot.
        if(!storage_file_open(file, POWER_ON_DONE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            KIVO_LOG_W(TAG, "Failed to create file");
        }
        storage_file_close(file);
        storage_file_free(file);
    }

    gui_lock(app->gui);
    // The callback receives app, which power_on_app frees soon after, so it must be gone by then.
    gui_layer_remove_input_callback(main_layer, power_on_input_callback);
    anim_image_free(front);
    anim_image_free(back);
    gui_unlock(app->gui);
}

} // namespace

// Null puts the power service's own function back.
extern "C" void power_on_set_power_off(PowerOnPowerOff power_off_function) {
    power_on_power_off = power_off_function ? power_off_function : power_on_default_power_off;
}

extern "C" int32_t power_on_app(void* context) {
    KIVO_UNUSED(context);
    auto* app = static_cast<PowerOnApp*>(kivo_malloc(sizeof(PowerOnApp)));
    app->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    app->front_display = static_cast<FrontDisplaySrv*>(kivo_record_open(RECORD_FRONT_DISPLAY));
    app->back_display = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
    app->input = static_cast<Input*>(kivo_record_open(RECORD_INPUT));
    app->power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    app->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    // Set before the timer and the signal callback are armed, as both use it to find where to
    // raise their flags.
    app->thread = kivo_thread_get_current_id();
    app->back_to_transport_timer =
        kivo_timer_alloc(power_on_back_to_transport_callback, KivoTimerTypeOnce, app);
    // The countdown starts here, so the time spent waiting for the exit signal counts towards the
    // 15 minutes.
    kivo_timer_start(app->back_to_transport_timer, POWER_ON_BACK_TO_TRANSPORT_MS);
    kivo_thread_set_signal_callback(kivo_thread_get_current(), power_on_signal_callback, app);

    Widget* screens[GUI_DISPLAY_COUNT] = {};
    // An exit signal within the first 500 ms skips "Starting..." altogether and leaves every entry
    // of screens null. Otherwise the text appears and the second wait lasts until the signal.
    if(power_on_wait(PowerOnFlagExit, POWER_ON_STARTING_DELAY_MS) == KivoFlagErrorTimeout) {
        gui_lock(app->gui);
        for(int d = 0; d < GUI_DISPLAY_COUNT; d++) {
            screens[d] = power_on_starting_alloc(app->gui, static_cast<GuiDisplayId>(d));
        }
        gui_unlock(app->gui);
        power_on_wait(PowerOnFlagExit, KivoWaitForever);
    }

    if(storage_file_exists(app->storage, POWER_ON_DONE_PATH)) {
        gui_lock(app->gui);
        for(Widget* screen : screens) {
            if(screen) widget_free(screen);
        }
        gui_unlock(app->gui);
    } else {
        power_on_first_run(app, screens);
    }

    // Cleared while app is still valid, since a later signal would reach the callback with a freed
    // context.
    kivo_thread_set_signal_callback(kivo_thread_get_current(), nullptr, nullptr);
    kivo_timer_stop(app->back_to_transport_timer);
    kivo_timer_free(app->back_to_transport_timer);
    kivo_record_close(RECORD_STORAGE);
    kivo_record_close(RECORD_POWER);
    kivo_record_close(RECORD_INPUT);
    kivo_record_close(RECORD_BACK_DISPLAY);
    kivo_record_close(RECORD_FRONT_DISPLAY);
    kivo_record_close(RECORD_GUI);
    kivo_free(app);
    return 0;
}
