/*
 * Runs the Apps menu on top of MenuFrame: the entry point fills a config with artwork, sizes and
 * two callbacks, then allocates, runs and frees the frame in that order. The frame calls the
 * callbacks as its main scene comes and goes, and they share the two menu pointers through the
 * config's context. Ok on the back menu asks the desktop to replace this app with the clock.
 */
#include "apps_menu.h"
#include "menu_frame.h"

#include <lvgl.h>
#include <menu.h>

#define TAG "AppsMenu"

namespace {

struct AppsMenuItems {
    struct Menu* front_menu;
    struct Menu* back_menu;
};

/* GUI thread (Ok on the back menu): asking the desktop never waits. */
void apps_menu_item_callback(void* context, uint32_t index) {
    KIVO_UNUSED(index);
    auto* frame = static_cast<MenuFrame*>(context);
    if(!desktop_replace_current_app(frame->desktop, "clock", nullptr)) KIVO_LOG_W(TAG, "Desktop busy, not started");
}

void apps_menu_main_enter(MenuFrame* frame, void* context) {
    auto* items = static_cast<AppsMenuItems*>(context);
    gui_lock(frame->gui);
    items->front_menu = menu_alloc(frame->front_scene_window);
    widget_set_size(menu_get_base(items->front_menu), lv_pct(100), lv_pct(100));
    menu_add_item(items->front_menu, "Clock", nullptr, APPS_MENU_ASSETS "/images/clock_front_8x8.bin", 0, nullptr, nullptr);
    items->back_menu = menu_alloc(frame->back_scene_window);
    widget_set_size(menu_get_base(items->back_menu), lv_pct(100), lv_pct(100));
    menu_add_item(
        items->back_menu, "CLOCK", "", APPS_MENU_ASSETS "/images/clock_back_12x12.bin", 0, apps_menu_item_callback, frame);
    gui_unlock(frame->gui);
}

void apps_menu_main_exit(MenuFrame* frame, void* context) {
    auto* items = static_cast<AppsMenuItems*>(context);
    gui_lock(frame->gui);
    menu_free(items->front_menu);
    menu_free(items->back_menu);
    items->front_menu = nullptr;
    items->back_menu = nullptr;
    gui_unlock(frame->gui);
}

} // namespace

extern "C" int32_t apps_menu_app(void* context) {
    KIVO_UNUSED(context);
    // The frame keeps a pointer to config, and config points to items, so both must live until
    // menu_frame_free returns: it may still leave the main scene and call apps_menu_main_exit.
    AppsMenuItems items = {};
    const MenuFrameConfig config = {
        "APPS",
        APPS_MENU_ASSETS "/images/apps_menu_back_7x7.bin",
        20,
        6,
        APPS_MENU_ASSETS "/images/apps_menu_back_18x18.bin",
        APPS_MENU_ASSETS "/animations/apps_menu_front_13x13.anim",
        apps_menu_main_enter,
        apps_menu_main_exit,
        &items,
    };
    MenuFrame* frame = menu_frame_alloc(&config);
    menu_frame_run(frame, MenuFrameSceneStart);
    menu_frame_free(frame);
    return 0;
}
