/*
 * Runs the Wi-Fi screens as scenes: enter builds the front and back objects into the scene's data,
 * the event function answers custom events, and exit deletes those objects. The state screen leads
 * to the menu, and the menu to the address or the forget question, while an update from the
 * service can replace the current scene. Callbacks from the GUI and service threads only post
 * events, so reading the model and changing scenes is left to the event functions. The objects are
 * built, changed and deleted under the GUI lock.
 */
#include "../wifi_settings_i.h"

#include <dialog.h>
#include <image.h>
#include <lvgl.h>
#include <submenu.h>
#include <widget_i.h>

namespace {

/* The scenes' data (each scene's own block of the scene manager). */
struct SceneWifiNotConnected {
    lv_obj_t* front_row;
    Image* front_picture;
    lv_obj_t* front_label;
    WifiNotConnectedView* back_view;
};
// Both views are filled with the same values by state_refresh, and exist only between state_enter
// and state_exit.
struct SceneWifiState {
    WifiStateView* back;
    WifiStateView* front;
};
// The front list reports the choice; the back one only shows the same items.
struct SceneWifiMenu {
    Submenu* front;
    Submenu* back;
};
struct SceneWifiInfo {
    WifiInfoView* back;
    WifiInfoView* front;
};
struct SceneWifiForget {
    Dialog* front;
    Dialog* back;
};

// The cast is unchecked, so Data must be the type whose size stands in the scene's table entry:
// WifiSceneMenu goes with SceneWifiMenu, for example.
template <typename Data>
Data* wifi_scene_data(WifiSettingsApp* app, WifiScene scene) {
    return static_cast<Data*>(scene_manager_get_scene_data(app->frame->scene_manager, scene));
}

// Returns true when it has replaced the current scene. Callers then skip their refresh, since the
// views it would redraw belong to the scene being left.
bool wifi_not_configured_leads_back(WifiSettingsApp* app) {
    if(wifi_model_get_state(app->model) != WifiModelStateNotConfigured) return false;
    scene_manager_replace_current_scene(app->frame->scene_manager, WifiSceneNotConnected);
    return true;
}

/* ---- not connected ---- */

void not_connected_enter(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiNotConnected>(app, WifiSceneNotConnected);
    gui_lock(app->frame->gui);
    // The row is a Widget because image_alloc takes one as parent; the label hangs on the toolkit
    // object inside it.
    Widget* row = widget_alloc(app->frame->front_scene_window);
    data->front_row = widget_get_obj(row);
    lv_obj_remove_flag(data->front_row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(data->front_row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(data->front_row, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_flex_flow(data->front_row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(data->front_row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(data->front_row, 2, LV_PART_MAIN);
    lv_obj_align(data->front_row, LV_ALIGN_LEFT_MID, 0, 0);
    data->front_picture = image_alloc(row);
    image_set_source(data->front_picture, WIFI_SETTINGS_ASSETS "/images/wifi_front_gray_8x8.bin");
    data->front_label = lv_label_create(data->front_row);
    lv_label_set_text(data->front_label, "Connect Wi-Fi via\nPC or VORN App");
    // Over everything on the back, the navigation and status bars included.
    Widget* system_back = gui_layer_get_root_widget(gui_get_layer(app->frame->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    // This view lies in the system layer and not in the scene window, so not_connected_exit has to
    // free it, or it would go on covering the back display in the next scene.
    data->back_view = wifi_not_connected_view_back_alloc(system_back);
    gui_unlock(app->frame->gui);
}

bool not_connected_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    // This can be the first screen, so Back is passed to the frame to leave the settings instead
    // of being left to the scene manager.
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type == SceneManagerEventTypeCustom && event->event == WifiSettingsEventStateChanged) {
        // Only a finished connection leads on. An update to WifiModelStateDisconnected is used up
        // here and the invitation stays.
        if(wifi_model_get_state(app->model) == WifiModelStateConnected) {
            scene_manager_replace_current_scene(app->frame->scene_manager, WifiSceneState);
        }
        return true;
    }
    return false;
}

void not_connected_exit(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiNotConnected>(app, WifiSceneNotConnected);
    gui_lock(app->frame->gui);
    // LVGL deletes children with their parent, so the picture and the label go with the row.
    lv_obj_delete(data->front_row);
    wifi_not_connected_view_free(data->back_view);
    gui_unlock(app->frame->gui);
    *data = {};
}

/* ---- state ---- */

void state_refresh(WifiSettingsApp* app, SceneWifiState* data) {
    // The model is read before the GUI lock is taken, so the displays are not held up while the
    // service answers.
    bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    KivoString* ssid = kivo_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    // An empty name becomes null, which leaves the label as it was: if "Home" was shown and the
    // connection drops without a name, the views read "Offline" with "Home" still below.
    const char* name = kivo_string_empty(ssid) ? nullptr : kivo_string_get_cstr(ssid);
    gui_lock(app->frame->gui);
    wifi_state_view_set_state(data->back, connected, name);
    wifi_state_view_set_state(data->front, connected, name);
    gui_unlock(app->frame->gui);
    // The name points into this string, so it is freed only after both views have used it.
    kivo_string_free(ssid);
}

void state_enter(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiState>(app, WifiSceneState);
    // Ok or Start now reaches state_event as WifiSettingsEventOk, taken from app->ok_key. The
    // callback must be removed on exit, or the key would go on posting that event in the menu,
    // where it means "View IP address".
    settings_frame_add_input_callback(app->frame, settings_frame_ok_start_callback, &app->ok_key);
    gui_lock(app->frame->gui);
    data->back = wifi_state_view_back_alloc(app->frame->back_scene_window);
    data->front = wifi_state_view_front_alloc(app->frame->front_scene_window);
    gui_unlock(app->frame->gui);
    // Called after unlocking because state_refresh takes the GUI lock itself.
    state_refresh(app, data);
}

bool state_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == WifiSettingsEventStateChanged) {
        if(!wifi_not_configured_leads_back(app)) state_refresh(app, wifi_scene_data<SceneWifiState>(app, WifiSceneState));
        return true;
    }
    if(event->event == WifiSettingsEventOk) {
        // The menu goes on top of this scene, so Back in the menu returns here.
        scene_manager_next_scene(app->frame->scene_manager, WifiSceneMenu);
        return true;
    }
    return false;
}

void state_exit(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiState>(app, WifiSceneState);
    settings_frame_remove_input_callback(app->frame, settings_frame_ok_start_callback);
    gui_lock(app->frame->gui);
    wifi_state_view_free(data->back);
    wifi_state_view_free(data->front);
    gui_unlock(app->frame->gui);
    *data = {};
}

/* ---- menu ---- */

/* GUI thread. */
void menu_item_callback(void* context, uint32_t index) {
    // The item's index is already a WifiSettingsEvent and is posted as it is: "Forget network" was
    // added with 3 and arrives in menu_event as WifiSettingsEventForgetMenu.
    settings_frame_post_custom_event(static_cast<WifiSettingsApp*>(context)->frame, index);
}

void menu_enter(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiMenu>(app, WifiSceneMenu);
    gui_lock(app->frame->gui);
    data->front = submenu_alloc(app->frame->front_scene_window);
    submenu_add_item(data->front, "View IP address", WifiSettingsEventOk, menu_item_callback, app);
    submenu_add_item(data->front, "Forget network", WifiSettingsEventForgetMenu, menu_item_callback, app);
    data->back = submenu_alloc(app->frame->back_scene_window);
    // The back items have no callback, so one choice is not posted twice.
    submenu_add_item(data->back, "View IP address", WifiSettingsEventOk, nullptr, nullptr);
    submenu_add_item(data->back, "Forget network", WifiSettingsEventForgetMenu, nullptr, nullptr);
    gui_unlock(app->frame->gui);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the state screen again
    if(event->event == WifiSettingsEventOk) {
        scene_manager_next_scene(app->frame->scene_manager, WifiSceneInfo);
        return true;
    }
    if(event->event == WifiSettingsEventForgetMenu) {
        scene_manager_next_scene(app->frame->scene_manager, WifiSceneForget);
        return true;
    }
    if(event->event == WifiSettingsEventStateChanged) {
        // The menu shows nothing of the connection, so there is nothing to redraw if the network
        // is still configured. The result does not matter, as the event is used up either way.
        wifi_not_configured_leads_back(app);
        return true;
    }
    return false;
}

void menu_exit(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiMenu>(app, WifiSceneMenu);
    gui_lock(app->frame->gui);
    submenu_free(data->front);
    submenu_free(data->back);
    gui_unlock(app->frame->gui);
    *data = {};
}

/* ---- info ---- */

void info_refresh(WifiSettingsApp* app, SceneWifiInfo* data) {
    // The address is fetched even when offline, because the views want a text in both cases; they
    // then show "none" instead of it.
    bool connected = wifi_model_get_state(app->model) == WifiModelStateConnected;
    KivoString* address = kivo_string_alloc();
    wifi_model_get_ip(app->model, address);
    gui_lock(app->frame->gui);
    wifi_info_view_set_address(data->back, connected, kivo_string_get_cstr(address));
    wifi_info_view_set_address(data->front, connected, kivo_string_get_cstr(address));
    gui_unlock(app->frame->gui);
    kivo_string_free(address);
}

void info_enter(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiInfo>(app, WifiSceneInfo);
    // The same key callback as on the state screen, but info_event gives the event the opposite
    // meaning and goes back.
    settings_frame_add_input_callback(app->frame, settings_frame_ok_start_callback, &app->ok_key);
    gui_lock(app->frame->gui);
    data->back = wifi_info_view_back_alloc(app->frame->back_scene_window);
    data->front = wifi_info_view_front_alloc(app->frame->front_scene_window);
    gui_unlock(app->frame->gui);
    // Fills the value labels, which are created empty; it takes the GUI lock itself, so the lock
    // is released first.
    info_refresh(app, data);
}

bool info_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the menu again
    if(event->event == WifiSettingsEventStateChanged) {
        // The address can change while the screen is open, so an update reads it again unless the
        // scene has just been replaced.
        if(!wifi_not_configured_leads_back(app)) info_refresh(app, wifi_scene_data<SceneWifiInfo>(app, WifiSceneInfo));
        return true;
    }
    if(event->event == WifiSettingsEventOk) {
        scene_manager_previous_scene(app->frame->scene_manager);
        return true;
    }
    return false;
}

void info_exit(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiInfo>(app, WifiSceneInfo);
    settings_frame_remove_input_callback(app->frame, settings_frame_ok_start_callback);
    gui_lock(app->frame->gui);
    wifi_info_view_free(data->back);
    wifi_info_view_free(data->front);
    gui_unlock(app->frame->gui);
    *data = {};
}

/* ---- forget ---- */

/* GUI thread: option 0 "Forget", 1 "Cancel". */
void forget_dialog_callback(void* context, uint32_t index) {
    // The option numbers are not events and have to be translated, unlike the menu's: 0 becomes
    // WifiSettingsEventOk (2) and 1 becomes WifiSettingsEventForgetMenu (3). An index other than 0
    // counts as a cancel, so nothing is forgotten by accident.
    settings_frame_post_custom_event(
        static_cast<WifiSettingsApp*>(context)->frame, index == 0 ? WifiSettingsEventOk : WifiSettingsEventForgetMenu);
}

// Shared so that both displays ask the same question. "Forget" must stay the first option, since
// forget_dialog_callback takes index 0 for it.
Dialog* forget_dialog(Widget* parent) {
    Dialog* dialog = dialog_alloc(parent);
    dialog_set_text(dialog, "Forget network?");
    dialog_set_options(dialog, "Forget", "Cancel");
    return dialog;
}

void forget_enter(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiForget>(app, WifiSceneForget);
    gui_lock(app->frame->gui);
    data->front = forget_dialog(app->frame->front_scene_window);
    dialog_set_option_colors(data->front, Color{0x18, 0x00, 0xED, 0xFF}, Color{0xFF, 0xFF, 0xFF, 0xFF});
    // The front dialog alone reports the answer; the back one has no callback and only shows the
    // question.
    dialog_set_calback(data->front, forget_dialog_callback, app);
    data->back = forget_dialog(app->frame->back_scene_window);
    gui_unlock(app->frame->gui);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    if(event->type != SceneManagerEventTypeCustom) return false; // Back: the menu again
    if(event->event == WifiSettingsEventOk) {
        // The request goes out before leaving, because the model is freed once the frame has
        // stopped running. A failure is only logged, so the settings close in either case.
        wifi_model_forget(app->model);
        settings_frame_leave(app->frame);
        return true;
    }
    if(event->event == WifiSettingsEventForgetMenu) {
        scene_manager_previous_scene(app->frame->scene_manager);
        return true;
    }
    // An update of the Wi-Fi state ends here too, so the question stays open until it is answered.
    return false;
}

void forget_exit(void* context) {
    auto* app = static_cast<WifiSettingsApp*>(context);
    auto* data = wifi_scene_data<SceneWifiForget>(app, WifiSceneForget);
    gui_lock(app->frame->gui);
    dialog_free(data->front);
    dialog_free(data->back);
    gui_unlock(app->frame->gui);
    *data = {};
}

// The order is enter, exit, event and then the size of the scene's data, which must be that of the
// type its functions ask wifi_scene_data for.
const Scene not_connected_scene = {not_connected_enter, not_connected_exit, not_connected_event, sizeof(SceneWifiNotConnected)};
const Scene state_scene = {state_enter, state_exit, state_event, sizeof(SceneWifiState)};
const Scene menu_scene = {menu_enter, menu_exit, menu_event, sizeof(SceneWifiMenu)};
const Scene info_scene = {info_enter, info_exit, info_event, sizeof(SceneWifiInfo)};
const Scene forget_scene = {forget_enter, forget_exit, forget_event, sizeof(SceneWifiForget)};

} // namespace

// Indexed by WifiScene, so the order must follow that enum: menu_scene is entry 2 because
// WifiSceneMenu is 2. A new scene needs its place in both.
const Scene* const wifi_settings_scenes[WifiSceneCount] = {
    &not_connected_scene, &state_scene, &menu_scene, &info_scene, &forget_scene};
