/*
 * Puts the back display to sleep, plays one animation on the front and then waits until the exit
 * signal ends it. The signal callback only raises a flag on the application's thread, which undoes
 * the steps and returns.
 */
#include "soft_off.h"

#include <anim_image.h>
#include <back_display.h>
#include <gui.h>
#include <kivo.h>

#define TAG "SoftOff"

namespace {

constexpr uint32_t soft_off_flag_exit = 1U << 0;

bool soft_off_signal_callback(uint32_t signal, void* arg, void* context) {
    KIVO_UNUSED(arg);
    kivo_check(context);
    if(signal != KivoSignalExit) return false;
    // The context is the address of a local in soft_off_app, so the callback has to be removed
    // before that function returns.
    kivo_thread_flags_set(*static_cast<KivoThreadId*>(context), soft_off_flag_exit);
    return true;
}

} // namespace

extern "C" int32_t soft_off_app(void* context) {
    KIVO_UNUSED(context);
    auto* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    auto* back_display = static_cast<BackDisplaySrv*>(kivo_record_open(RECORD_BACK_DISPLAY));
    KivoThreadId thread = kivo_thread_get_current_id();
    kivo_thread_set_signal_callback(kivo_thread_get_current(), soft_off_signal_callback, &thread);

    back_display_sleep_mode(back_display, true);
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    AnimImage* animation = anim_image_alloc(root);
    widget_set_align(anim_image_get_base(animation), AlignCenter);
    // If the source can't be set, the application still waits for its exit signal with the back
    // display asleep.
    if(anim_image_set_source(animation, SOFT_OFF_ANIMATION_PATH)) anim_image_set_loop(animation, false);
    gui_unlock(gui);

    uint32_t flags = kivo_thread_flags_wait(soft_off_flag_exit, KivoFlagWaitAny, KivoWaitForever);
    kivo_check(!(flags & KivoFlagError));

    gui_lock(gui);
    anim_image_free(animation);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);

    kivo_thread_set_signal_callback(kivo_thread_get_current(), nullptr, nullptr);
    kivo_record_close(RECORD_BACK_DISPLAY);
    kivo_record_close(RECORD_GUI);
    return 0;
}
