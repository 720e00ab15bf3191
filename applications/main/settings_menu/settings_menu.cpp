/*
 * Lists the settings applications in a menu on both displays and hands over to the one chosen.
 * settings_app gives a MenuFrame its enter and exit callbacks and runs it; entering the main scene
 * fills two menus from a table of rows, asking each row's entry to describe itself, and leaving
 * frees them. Choosing an item yields its index, which is looked up in the same table and passed
 * to the desktop by name. The table must therefore not change while the menu is open.
 */
#include "settings_menu_i.h"

#include <applications.h>
#include <lvgl.h>
#include <menu.h>
#include <menu_frame.h>

#include <string.h>

#define TAG "SettingsMenu"

namespace {

// Replacement table, or null for the built-in one. Rows and count are both chosen by testing this
// pointer, so they can't come from different tables.
const OrvanInternalApplication* settings_menu_rows = nullptr;
size_t settings_menu_row_count = 0;

const OrvanInternalApplication* settings_rows() {
    return settings_menu_rows ? settings_menu_rows : ORVAN_SETTINGS_APPS;
}

size_t settings_rows_count() {
    return settings_menu_rows ? settings_menu_row_count : ORVAN_SETTINGS_APPS_COUNT;
}

struct SettingsApp {
    MenuFrame* frame;
    struct Menu* front_menu;
    struct Menu* back_menu;
    // Borrowed from the context of settings_app and cleared once the main scene has been built for
    // the first time.
    const char* launching_subapp;
};

/* GUI thread (Ok on the back menu): asking the desktop never waits. */
void settings_menu_item_callback(void* context, uint32_t index) {
    auto* app = static_cast<SettingsApp*>(context);
    // The index is the one given to menu_add_item, which is the row's place in the table.
    if(index >= settings_rows_count()) return;
    if(!desktop_replace_current_app(app->frame->desktop, settings_rows()[index].name, nullptr)) {
        KIVO_LOG_W(TAG, "Desktop busy, not started");
    }
}

void settings_menu_main_enter(MenuFrame* frame, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    // One set of strings serves all the rows and is freed after the last.
    SettingsAppDescriptor descriptor = {
        kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc()};
    uint32_t selected = 0;
    gui_lock(frame->gui);
    app->front_menu = menu_alloc(frame->front_scene_window);
    widget_set_size(menu_get_base(app->front_menu), lv_pct(100), lv_pct(100));
    app->back_menu = menu_alloc(frame->back_scene_window);
    widget_set_size(menu_get_base(app->back_menu), lv_pct(100), lv_pct(100));
    gui_unlock(frame->gui);
    for(uint32_t i = 0; i < settings_rows_count(); i++) {
        const OrvanInternalApplication& row = settings_rows()[i];
        // Emptied for each row, so a field that an entry leaves alone does not show the previous
        // row's text.
        kivo_string_reset(descriptor.front_title);
        kivo_string_reset(descriptor.back_title);
        kivo_string_reset(descriptor.menu_extra);
        kivo_string_reset(descriptor.front_icon);
        kivo_string_reset(descriptor.back_icon);
        // Outside the lock: the entry may ask its service for the extra text.
        row.app(&descriptor);
        // Points into the descriptor and holds only until the next reset. With no extra text the
        // front menu gets null and the back menu an empty string.
        const char* extra = kivo_string_empty(descriptor.menu_extra) ? nullptr : kivo_string_get_cstr(descriptor.menu_extra);
        gui_lock(frame->gui);
        // Front items have no callback; only the back menu acts on a choice.
        menu_add_item(
            app->front_menu,
            kivo_string_get_cstr(descriptor.front_title),
            extra,
            kivo_string_get_cstr(descriptor.front_icon),
            i,
            nullptr,
            nullptr);
        menu_add_item(
            app->back_menu,
            kivo_string_get_cstr(descriptor.back_title),
            extra ? extra : "",
            kivo_string_get_cstr(descriptor.back_icon),
            i,
            settings_menu_item_callback,
            app);
        gui_unlock(frame->gui);
        // If the third row matches, selected becomes 2 and both menus open there; with no match
        // they open on the first item.
        if(app->launching_subapp && strcmp(row.appid, app->launching_subapp) == 0) selected = i;
    }
    gui_lock(frame->gui);
    menu_set_selected_item_index(app->front_menu, selected);
    menu_set_selected_item_index(app->back_menu, selected);
    gui_unlock(frame->gui);
    // Once shown, later entries start from the top.
    app->launching_subapp = nullptr;
    kivo_string_free(descriptor.front_title);
    kivo_string_free(descriptor.back_title);
    kivo_string_free(descriptor.menu_extra);
    kivo_string_free(descriptor.front_icon);
    kivo_string_free(descriptor.back_icon);
}

void settings_menu_main_exit(MenuFrame* frame, void* context) {
    auto* app = static_cast<SettingsApp*>(context);
    gui_lock(frame->gui);
    menu_free(app->front_menu);
    menu_free(app->back_menu);
    app->front_menu = nullptr;
    app->back_menu = nullptr;
    gui_unlock(frame->gui);
}

} // namespace

// The table is not copied and must stay valid while it is set. The count is ignored when rows is
// null.
extern "C" void settings_menu_set_rows(const OrvanInternalApplication* rows, size_t count) {
    settings_menu_rows = rows;
    settings_menu_row_count = count;
}

extern "C" int32_t settings_app(void* context) {
    // Lives on this stack frame; the MenuFrame holds its address until it is freed below.
    SettingsApp app = {};
    app.launching_subapp = static_cast<const char*>(context);
    const MenuFrameConfig config = {
        "SETTINGS",
        SETTINGS_MENU_ASSETS "/images/settings_back_7x7.bin",
        16,
        2,
        SETTINGS_MENU_ASSETS "/images/settings_back_18x18.bin",
        SETTINGS_MENU_ASSETS "/animations/settings_front_13x13.anim",
        settings_menu_main_enter,
        settings_menu_main_exit,
        &app,
    };
    app.frame = menu_frame_alloc(&config);
    // An appid skips the start scene and goes straight to the list.
    menu_frame_run(app.frame, app.launching_subapp ? MenuFrameSceneMain : MenuFrameSceneStart);
    menu_frame_free(app.frame);
    return 0;
}
