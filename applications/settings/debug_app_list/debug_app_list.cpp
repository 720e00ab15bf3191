/*
 * Lists applications on both displays and replaces itself with the one chosen on the back display.
 * The entry runs a frame with a single scene: entering it builds the two submenus, Ok on a back
 * row stores the index and posts an event, and the scene's event handler starts the application by
 * name. The row table is global and is read anew at each step, so it must stay valid and unchanged
 * while the list is open.
 */
#include "debug_app_list_i.h"

#include <settings_frame.h>
#include <settings_menu.h>
#include <submenu.h>

#include <lvgl.h>

#include <atomic>
#include <ctype.h>
#include <new>

namespace {

constexpr uint32_t debug_app_list_event_start = 1;

const OrvanInternalApplication* debug_app_list_rows = nullptr;
size_t debug_app_list_row_count = 0;

const OrvanInternalApplication* debug_rows() {
    return debug_app_list_rows ? debug_app_list_rows : ORVAN_DEBUG_APPS;
}

size_t debug_rows_count() {
    return debug_app_list_rows ? debug_app_list_row_count : ORVAN_DEBUG_APPS_COUNT;
}

// Built by placement new in the scene manager's memory, so debug_scene_exit runs the destructor by
// hand and nothing deletes it. menu_idx is atomic because the GUI thread writes it and the scene's
// event handler reads it.
struct SettingsSceneDebugApps {
    Submenu* submenus[2]; /* front, back */
    Desktop* desktop;
    std::atomic<uint32_t> menu_idx;
};

struct DebugAppList {
    SettingsFrame* frame;
    SettingsSceneDebugApps* scene;
};

/* GUI thread (Ok on the back list). */
void debug_app_list_item_callback(void* context, uint32_t index) {
    auto* app = static_cast<DebugAppList*>(context);
    // Stored before the event is posted, since the event carries no index. A second press before
    // the handler runs overwrites the first.
    app->scene->menu_idx.store(index);
    settings_frame_post_custom_event(app->frame, debug_app_list_event_start);
}

void debug_scene_enter(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    auto* scene = new(scene_manager_get_scene_data(app->frame->scene_manager, 0)) SettingsSceneDebugApps();
    // Set before the rows exist, as debug_app_list_item_callback reaches the scene through app.
    app->scene = scene;
    settings_frame_show_nav_bar(app->frame, true);
    gui_lock(app->frame->gui);
    scene->submenus[0] = submenu_alloc(app->frame->front_scene_window);
    scene->submenus[1] = submenu_alloc(app->frame->back_scene_window);
    for(size_t i = 0; i < debug_rows_count(); i++) {
        const char* name = debug_rows()[i].name;
        char* upper = kivo_strdup(name);
        // toupper is undefined for negative char values, hence the cast to unsigned char.
        for(char* c = upper; *c; c++) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));
        // The front list only mirrors the names; the choice is made through the back list's
        // callback.
        submenu_add_item(scene->submenus[0], name, static_cast<uint32_t>(i), nullptr, nullptr);
        submenu_add_item(scene->submenus[1], upper, static_cast<uint32_t>(i), debug_app_list_item_callback, app);
        kivo_free(upper);
    }
    gui_unlock(app->frame->gui);
    scene->desktop = static_cast<Desktop*>(kivo_record_open(RECORD_DESKTOP));
}

bool debug_scene_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom || event->event != debug_app_list_event_start) return false;
    uint32_t index = app->scene->menu_idx.load();
    // Rejects an index past the table, which is any index when the table is empty.
    if(index >= debug_rows_count()) return false;
    return settings_services()->desktop_replace_current_app(app->scene->desktop, debug_rows()[index].name, nullptr);
}

void debug_scene_exit(void* context) {
    auto* app = static_cast<DebugAppList*>(context);
    kivo_record_close(RECORD_DESKTOP);
    gui_lock(app->frame->gui);
    submenu_free(app->scene->submenus[0]);
    submenu_free(app->scene->submenus[1]);
    gui_unlock(app->frame->gui);
    app->scene->~SettingsSceneDebugApps();
    app->scene = nullptr;
}

const Scene debug_scene = {debug_scene_enter, debug_scene_exit, debug_scene_event, sizeof(SettingsSceneDebugApps)};
const Scene* const debug_scenes[] = {&debug_scene};

const SettingsFrameConfig debug_frame_config = {
    DEBUG_APP_LIST_APPID,
    "SETTINGS",
    "DEBUG APPS",
    SETTINGS_FRAME_QUEUE_SIZE,
    debug_scenes,
    1,
    false,
    false,
    nullptr,
};

} // namespace

// Keeps the pointer, not a copy, so the table must outlive the list. Null rows bring back
// ORVAN_DEBUG_APPS and count is then ignored; non-null rows with count 0 give an empty list.
extern "C" void debug_app_list_set_rows(const OrvanInternalApplication* rows, size_t count) {
    debug_app_list_rows = rows;
    debug_app_list_row_count = count;
}

extern "C" int32_t debug_app_list_entry(void* context) {
    if(context) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        kivo_string_set_str(descriptor->front_title, "Debug apps");
        kivo_string_set_str(descriptor->back_title, "DEBUG APPS");
        kivo_string_set_str(descriptor->front_icon, DEBUG_APP_LIST_ASSETS "/images/bug_front_7x7.bin");
        kivo_string_set_str(descriptor->back_icon, DEBUG_APP_LIST_ASSETS "/images/bug_back_12x12.bin");
        return 0;
    }
    DebugAppList app = {};
    app.frame = settings_frame_alloc(&debug_frame_config, &app);
    settings_frame_run(app.frame, 0);
    settings_frame_free(app.frame);
    return 0;
}
