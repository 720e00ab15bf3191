/*
 * Implements the seven screens of the smart home settings as enter, exit and event functions,
 * collected in one table at the end. The main menu leads to pairing or to a reset with a restart;
 * without pairings it gives way to the pairing scene at once. Enter builds the views under the GUI
 * lock and exit frees them, with the handles kept in the scene's own data. The GUI and poller
 * threads only post events, and the scene changes happen on the application thread.
 */
#include "../matter_settings_i.h"

#include <flex_layout.h>
#include <image.h>
#include <lvgl.h>
#include <qr_code.h>
#include <settings_help.h>
#include <status_view.h>
#include <submenu.h>
#include <widget_i.h>

#include "../helpers/wifi_poller.h"
#include "../widgets/matter_code_view.h"

#define SETTINGS_IMAGES "/ext/apps_assets/settings/images"

namespace {

struct MatterScene {
    Submenu* submenus[2]; /* front, back */
    // Stays false when enter returned before building the menus, so that exit frees nothing.
    bool ui_initialized;
    // Written on the GUI thread and read on the application thread.
    std::atomic<uint32_t> menu_idx;
};

struct MatterScenePairing {
    bool ui_initialized;
    StatusView* front_prompt;
    MatterCodeView* back_codes;
};

// Shared by the three commissioning scenes and the reboot scene; each finds its own copy by scene
// id.
struct MatterSceneStatus {
    StatusView* front;
    StatusView* back;
};

// The picture and the label have no handle here, because they live inside back_column and go with
// it.
struct MatterSceneConnectWifi {
    StatusView* front;
    Widget* back_column;
    QRCode* qr;
};

// The cast is unchecked: Data must be the struct whose size the scene gives in its Scene entry
// below.
template <typename Data>
Data* matter_scene_data(MatterSettings* app, MatterSceneId scene) {
    return static_cast<Data*>(scene_manager_get_scene_data(app->frame->scene_manager, scene));
}

StatusView* matter_status_view(Widget* parent, const char* icon, const char* header) {
    StatusView* view = status_view_alloc(parent);
    status_view_set_icon(view, icon);
    status_view_set_header(view, header);
    return view;
}

/* ---- main menu (only with pairings) ---- */

/* GUI thread (Ok on the back menu). */
void main_item_callback(void* context, uint32_t index) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScene>(app, MatterSettingsSceneMain);
    // Stored before the event is posted, so the application thread finds the choice when it
    // handles the event.
    data->menu_idx.store(index);
    settings_frame_post_custom_event(app->frame, MatterSettingsEventChoice);
}

void main_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScene>(app, MatterSettingsSceneMain);
    data->ui_initialized = false;
    MatterCommissionedFabrics fabrics = {};
    settings_services()->matter_commissioned_fabrics(&fabrics, app->matter);
    // With no pairings there is nothing to forget. The scene change goes through the queue to
    // main_event, so enter finishes before the scene is replaced.
    if(fabrics.count == 0) {
        settings_frame_send_custom_event(app->frame, MatterSettingsEventNotPaired);
        return;
    }
    settings_frame_show_nav_bar(app->frame, true);
    gui_lock(app->frame->gui);
    data->submenus[0] = submenu_alloc(app->frame->front_scene_window);
    data->submenus[1] = submenu_alloc(app->frame->back_scene_window);
    // The front menu has no callbacks: it shows the same items, and choices come from the back
    // one. The indexes are those main_event tests, 0 for pairing and 1 for forgetting.
    submenu_add_item(data->submenus[0], "Pair new controller", 0, nullptr, nullptr);
    submenu_add_item(data->submenus[0], "Forget all pairings", 1, nullptr, nullptr);
    submenu_add_item(data->submenus[1], "Pair new controller", 0, main_item_callback, app);
    submenu_add_item(data->submenus[1], "Forget all pairings", 1, main_item_callback, app);
    gui_unlock(app->frame->gui);
    data->ui_initialized = true;
}

bool main_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScene>(app, MatterSettingsSceneMain);
    if(event->type == SceneManagerEventTypeBack) {
        matter_settings_exit_if_last(app);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == MatterSettingsEventChoice) {
        uint32_t index = data->menu_idx.load();
        kivo_check(index <= 1);
        if(index == 0) {
            scene_manager_next_scene(app->frame->scene_manager, MatterSettingsScenePairing);
        } else {
            // The reset is requested before the reboot scene is entered, since that scene's enter
            // ends in the restart.
            settings_services()->matter_factory_reset(app->matter);
            scene_manager_next_scene(app->frame->scene_manager, MatterSettingsSceneReboot);
        }
        return true;
    }
    if(event->event == MatterSettingsEventNotPaired) {
        // Takes the main menu out of the history, so matter_settings_exit_if_last later finds
        // nothing to return to and Back leaves for the settings menu.
        scene_manager_replace_current_scene(app->frame->scene_manager, MatterSettingsScenePairing);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScene>(app, MatterSettingsSceneMain);
    if(!data->ui_initialized) return;
    gui_lock(app->frame->gui);
    submenu_free(data->submenus[0]);
    submenu_free(data->submenus[1]);
    gui_unlock(app->frame->gui);
    data->ui_initialized = false;
}

/* ---- pairing codes ---- */

void pairing_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScenePairing>(app, MatterSettingsScenePairing);
    data->ui_initialized = false;
    // Without Wi-Fi the connect scene is queued to go on top of this one. When it steps back,
    // enter runs again and gets past this check with the link up.
    if(!matter_settings_check_wifi_connectivity(app)) return;
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    // Done before the GUI lock is taken, so the displays are not held up while the service
    // prepares the codes.
    settings_services()->matter_enable_commissioning(app->matter, qr, manual);
    gui_lock(app->frame->gui);
    data->front_prompt = matter_status_view(app->frame->front_scene_window, SETTINGS_IMAGES "/info_front_7x7.bin", "Look at back\nscreen");
    data->back_codes = matter_code_view_alloc(app->frame->back_scene_window);
    matter_code_view_set_logo_path(data->back_codes, MATTER_SETTINGS_ASSETS "/images/matter_back_14x14.bin");
    matter_code_view_set_codes(data->back_codes, kivo_string_get_cstr(qr), kivo_string_get_cstr(manual));
    gui_unlock(app->frame->gui);
    kivo_string_free(qr);
    kivo_string_free(manual);
    data->ui_initialized = true;
}

// Returns false in either case. With the main menu below, nothing has happened yet and the scene
// manager makes its own step back; otherwise the settings menu has been requested.
bool exit_if_last_on_back(MatterSettings* app, const SceneManagerEvent* event) {
    if(event->type == SceneManagerEventTypeBack) matter_settings_exit_if_last(app);
    return false;
}

bool pairing_event(const SceneManagerEvent* event, void* context) {
    return exit_if_last_on_back(static_cast<MatterSettings*>(context), event);
}

void pairing_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterScenePairing>(app, MatterSettingsScenePairing);
    if(!data->ui_initialized) return;
    gui_lock(app->frame->gui);
    status_view_free(data->front_prompt);
    matter_code_view_free(data->back_codes);
    gui_unlock(app->frame->gui);
    data->ui_initialized = false;
}

/* ---- commissioning progress ---- */

void status_scene_show(MatterSettings* app, MatterSceneId scene, const char* front_icon, const char* back_icon, const char* text) {
    // The views are kept in the data of the given scene, so its exit must pass the same id to
    // status_scene_free, which clears the handles after freeing them.
    auto* data = matter_scene_data<MatterSceneStatus>(app, scene);
    gui_lock(app->frame->gui);
    data->front = matter_status_view(app->frame->front_scene_window, front_icon, text);
    data->back = matter_status_view(app->frame->back_scene_window, back_icon, text);
    gui_unlock(app->frame->gui);
}

void status_scene_free(MatterSettings* app, MatterSceneId scene) {
    auto* data = matter_scene_data<MatterSceneStatus>(app, scene);
    gui_lock(app->frame->gui);
    status_view_free(data->front);
    status_view_free(data->back);
    gui_unlock(app->frame->gui);
    *data = {};
}

void commission_start_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    status_scene_show(
        app, MatterSettingsSceneCommissionStart, SETTINGS_IMAGES "/spinner_front_7x7.bin", SETTINGS_IMAGES "/spinner_back_16x16.bin",
        "Connecting...");
    auto* data = matter_scene_data<MatterSceneStatus>(app, MatterSettingsSceneCommissionStart);
    gui_lock(app->frame->gui);
    status_view_set_additional_text(data->back, "Might take a few minutes");
    gui_unlock(app->frame->gui);
}

bool commission_start_event(const SceneManagerEvent* event, void* context) {
    KIVO_UNUSED(context);
    // True keeps Back from the scene manager; the routed Complete or Failed event replaces this
    // scene instead.
    return event->type == SceneManagerEventTypeBack; // stays while the controller works
}

void commission_start_exit(void* context) {
    status_scene_free(static_cast<MatterSettings*>(context), MatterSettingsSceneCommissionStart);
}

void commission_done_enter(void* context) {
    status_scene_show(
        static_cast<MatterSettings*>(context), MatterSettingsSceneCommissionDone, SETTINGS_IMAGES "/checkmark_front_8x6.bin",
        SETTINGS_IMAGES "/checkmark_back_12x10.bin", "Connected");
}

void commission_done_exit(void* context) {
    status_scene_free(static_cast<MatterSettings*>(context), MatterSettingsSceneCommissionDone);
}

void commission_fail_enter(void* context) {
    status_scene_show(
        static_cast<MatterSettings*>(context), MatterSettingsSceneCommissionFail, SETTINGS_IMAGES "/cross_front_7x7.bin",
        SETTINGS_IMAGES "/cross_back_10x11.bin", "Cannot connect");
}

void commission_fail_exit(void* context) {
    status_scene_free(static_cast<MatterSettings*>(context), MatterSettingsSceneCommissionFail);
}

// Serves both the done and the failed scene. Pairing, start and done each replace the one before
// on top of the main menu, so Back from here lands on that menu.
bool commission_end_event(const SceneManagerEvent* event, void* context) {
    return exit_if_last_on_back(static_cast<MatterSettings*>(context), event);
}

/* ---- connect Wi-Fi first ---- */

/* The poller's thread, its lock held. */
void connect_wifi_poller_callback(void* context, uint32_t state) {
    if(!(state & WifiPollerStateLinkUp)) return;
    // Posted without waiting: this thread holds the poller's lock, which the application thread
    // needs in wifi_poller_set_callback. Waiting here on a full queue could leave each thread
    // waiting for the other.
    settings_frame_post_custom_event(static_cast<MatterSettings*>(context)->frame, MatterSettingsEventChoice);
}

void connect_wifi_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterSceneConnectWifi>(app, MatterSettingsSceneConnectWifi);
    // An event posted from now on stays in the queue until enter has returned, since this same
    // thread handles it.
    wifi_poller_set_callback(app->wifi_poller, connect_wifi_poller_callback, app);
    settings_frame_show_nav_bar(app->frame, true);
    gui_lock(app->frame->gui);
    data->front = matter_status_view(
        app->frame->front_scene_window, SETTINGS_IMAGES "/wifi_front_7x7.bin", "Connect to Wi-Fi\nto pair the device");
    Widget* window = app->frame->back_scene_window;
    data->back_column = widget_alloc(window);
    lv_obj_t* column = widget_get_obj(data->back_column);
    lv_obj_remove_flag(column, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(column, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(column, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(column, 4, LV_PART_MAIN);
    lv_obj_set_style_pad_left(column, 5, LV_PART_MAIN);
    lv_obj_align(column, LV_ALIGN_LEFT_MID, 0, 0);
    Image* picture = image_alloc(data->back_column);
    image_set_source(picture, SETTINGS_IMAGES "/wifi_back_12x12.bin");
    lv_obj_t* label = lv_label_create(column);
    lv_label_set_text(label, "Connect Plumo\nto Wi-Fi via PC\nor VORN App");
    lv_obj_set_style_text_line_space(label, 2, LV_PART_MAIN);
    // Allocated in the window and not in the column, so it keeps its own place at the right and
    // needs its own free in exit.
    data->qr = qr_code_alloc(window);
    qr_code_set_size(data->qr, 33);
    qr_code_set_data(data->qr, SETTINGS_HELP_WIFI_URL);
    lv_obj_align(widget_get_obj(qr_code_get_base(data->qr)), LV_ALIGN_TOP_RIGHT, -3, 0);
    gui_unlock(app->frame->gui);
}

bool connect_wifi_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    SceneManager* manager = app->frame->scene_manager;
    if(event->type == SceneManagerEventTypeBack) {
        // A plain step back would enter the pairing scene again, which would ask for Wi-Fi and
        // come straight back here. So Back goes past it to the main menu, or out of the
        // application when no main menu lies below.
        if(!matter_settings_exit_if_last(app)) {
            kivo_check(scene_manager_search_and_switch_to_previous_scene(manager, MatterSettingsSceneMain));
        }
        return true;
    }
    if(event->type == SceneManagerEventTypeCustom && event->event == MatterSettingsEventChoice) {
        // Below lies the pairing scene that asked for Wi-Fi; its enter runs again and fetches the
        // codes.
        kivo_check(scene_manager_previous_scene(manager));
        return true;
    }
    return false;
}

void connect_wifi_exit(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    auto* data = matter_scene_data<MatterSceneConnectWifi>(app, MatterSettingsSceneConnectWifi);
    // Cleared before the views go. The call takes the poller's lock, so no callback is running
    // once it returns.
    wifi_poller_set_callback(app->wifi_poller, nullptr, nullptr);
    gui_lock(app->frame->gui);
    status_view_free(data->front);
    widget_free(data->back_column);
    qr_code_free(data->qr);
    gui_unlock(app->frame->gui);
    *data = {};
}

/* ---- restart after forgetting every pairing ---- */

void reboot_enter(void* context) {
    auto* app = static_cast<MatterSettings*>(context);
    settings_frame_show_nav_bar(app->frame, true);
    status_scene_show(
        app, MatterSettingsSceneReboot, SETTINGS_IMAGES "/spinner_front_7x7.bin", SETTINGS_IMAGES "/spinner_back_16x16.bin",
        "Restarting device...");
    // The GUI lock is released: the screen shows while this thread waits.
    kivo_delay_ms(MATTER_SETTINGS_REBOOT_DELAY_MS);
    // The restart comes 2500 ms after the screen was built. Until then this thread handles no
    // events, so a Back press gets no further than the queue.
    settings_services()->power_reboot(app->power, PowerRebootNormal);
}

bool reboot_event(const SceneManagerEvent* event, void* context) {
    KIVO_UNUSED(context);
    return event->type == SceneManagerEventTypeBack;
}

void reboot_exit(void* context) {
    status_scene_free(static_cast<MatterSettings*>(context), MatterSettingsSceneReboot);
}

const Scene main_scene = {main_enter, main_exit, main_event, sizeof(MatterScene)};
const Scene pairing_scene = {pairing_enter, pairing_exit, pairing_event, sizeof(MatterScenePairing)};
const Scene commission_start_scene = {
    commission_start_enter, commission_start_exit, commission_start_event, sizeof(MatterSceneStatus)};
const Scene commission_done_scene = {commission_done_enter, commission_done_exit, commission_end_event, sizeof(MatterSceneStatus)};
const Scene commission_fail_scene = {commission_fail_enter, commission_fail_exit, commission_end_event, sizeof(MatterSceneStatus)};
const Scene connect_wifi_scene = {connect_wifi_enter, connect_wifi_exit, connect_wifi_event, sizeof(MatterSceneConnectWifi)};
const Scene reboot_scene = {reboot_enter, reboot_exit, reboot_event, sizeof(MatterSceneStatus)};

} // namespace

// In the order of MatterSceneId, whose values pick the entry: MatterSettingsSceneConnectWifi is 5
// and stands sixth. A new scene needs the same place in both.
const Scene* const matter_settings_scenes[MatterSettingsSceneCount] = {
    &main_scene,
    &pairing_scene,
    &commission_start_scene,
    &commission_done_scene,
    &commission_fail_scene,
    &connect_wifi_scene,
    &reboot_scene,
};
