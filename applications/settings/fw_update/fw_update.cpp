/*
 * Checks for new firmware, then downloads, verifies and installs it when Ok or Start is pressed.
 * Work is split by thread: the updater's callbacks and the input callback store values and queue
 * events, while the application thread handles the events, draws, and calls the updater for each
 * step. A download that ends well queues Verify, a matching checksum queues Install, and failures
 * before the install queue a redraw. Status text, progress and the data of the version found pass
 * between threads under the scene's lock; widgets are touched under the GUI lock.
 */
#include "fw_update.h"

#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <lvgl.h>
#include <progress_bar.h>
#include <settings_frame.h>
#include <settings_menu.h>
#include <widget_i.h>

#include <atomic>
#include <initializer_list>
#include <new>
#include <string.h>

#define TAG "FwUpdate"

namespace {

typedef enum {
    FwUpdateEventRefresh = 2,
    FwUpdateEventDownload = 3,
    FwUpdateEventVerify = 4,
    FwUpdateEventInstall = 5,
    FwUpdateEventFailed = 6,
} FwUpdateEvent;

/* Downloads up to this size show their sizes in bytes. */
constexpr uint32_t fw_update_bytes_limit = 2048;

// What the last finished check found. The strings are allocated on scene entry and freed on exit;
// the check callback fills them under the scene's lock, and is_new_version tells whether they
// describe something to install.
struct FirmwareUpdateInfo {
    KivoString* fw_url;
    KivoString* fw_sha256;
    KivoString* new_fw_version;
    KivoString* fw_current_version;
    bool is_new_version;
};

// Lives in the scene manager's memory: built by placement new on entry, ended by an explicit
// destructor call on exit. The widgets are used on the application thread with the GUI locked; the
// updater's callbacks leave them alone.
struct SettingsSceneFwUpdate {
    Label* back_status;
    Label* back_percent;
    Image* back_picture;
    ProgressBar* back_progress;
    Label* detail;
    Label* version;
    Label* front_status;
    Label* front_percent;
    ProgressBar* front_progress;
    FlexLayout* back_column;
    FlexLayout* front_column;
    Widget* back_row;
    Widget* front_row;
    /* Shared with the updater's threads: under `lock`. */
    KivoMutex* lock;
    // 0..100. Zero also means that there is no download to show, which hides the bars and
    // percentages.
    uint8_t progress_value;
    KivoString* fw_status;
    FirmwareUpdateInfo fw_info;
    Updater* updater;
    KivoStateSub* update_subscription;
    KivoStateSub* check_subscription;
    std::atomic<bool> update_in_progress; /* this screen opened an update session */
};

struct FwUpdate {
    SettingsFrame* frame;
    // Null outside the scene, so callbacks may be registered only between scene entry and exit.
    SettingsSceneFwUpdate* scene;
};

/* ---- the shared texts ---- */

void fw_update_lock(SettingsSceneFwUpdate* scene) {
    kivo_check(kivo_mutex_acquire(scene->lock, KivoWaitForever) == KivoStatusOk);
}

void fw_update_unlock(SettingsSceneFwUpdate* scene) {
    kivo_mutex_release(scene->lock);
}

// Takes the lock itself, so it must not be called with the lock held; fw_update_check_changed,
// which holds it, writes fw_status directly.
void fw_update_set_status(SettingsSceneFwUpdate* scene, const char* text) {
    fw_update_lock(scene);
    kivo_string_set_str(scene->fw_status, text);
    fw_update_unlock(scene);
}

void fw_update_set_status_failure(SettingsSceneFwUpdate* scene, const char* format, UpdaterStatus status) {
    fw_update_lock(scene);
    kivo_string_printf(scene->fw_status, format, updater_get_status_string(status));
    fw_update_unlock(scene);
}

/* ---- refresh (application thread) ---- */

void fw_update_refresh(FwUpdate* app) {
    SettingsSceneFwUpdate* scene = app->scene;
    // Copy under the lock and let go before gui_lock. The input callback takes this lock on the
    // GUI thread, so holding it while waiting for the GUI could leave each thread waiting for the
    // other.
    fw_update_lock(scene);
    uint8_t progress = scene->progress_value;
    KivoString* status = kivo_string_alloc_set(scene->fw_status);
    fw_update_unlock(scene);
    // Progress is a whole percent, so the very start counts as not shown: 100 kB of 12 MB is 0,
    // and the front display still says "See back screen".
    bool shown = progress != 0;
    gui_lock(app->frame->gui);
    for(ProgressBar* bar : {scene->back_progress, scene->front_progress}) {
        widget_set_visible(progress_bar_get_base(bar), shown);
        progress_bar_set_value(bar, progress);
    }
    widget_set_visible(label_get_base(scene->back_percent), shown);
    widget_set_visible(label_get_base(scene->front_percent), shown);
    if(shown) {
        label_set_text(scene->back_status, "Downloading");
        label_set_text(scene->front_status, "Downloading");
        label_set_text_fmt(scene->front_percent, "%d%%", progress);
    } else {
        label_set_text(scene->front_status, "See back screen");
        label_set_text(scene->front_percent, "");
    }
    label_set_text_fmt(scene->back_percent, "%d%%", progress);
    label_set_text(scene->detail, kivo_string_get_cstr(status));
    gui_unlock(app->frame->gui);
    kivo_string_free(status);
}

/* ---- the updater's cells (their threads) ---- */

void fw_update_check_changed(const void* value, void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    SettingsSceneFwUpdate* scene = app->scene;
    const auto* state = static_cast<const UpdaterCheckState*>(value);
    if(state->event != UpdaterCheckEventStop) return;
    fw_update_lock(scene);
    // Cleared first, so a check that finds nothing or fails also withdraws an earlier find, and Ok
    // then starts no download.
    scene->fw_info.is_new_version = false;
    if(state->result == UpdaterCheckResultNotAvailable) {
        kivo_string_set_str(scene->fw_status, "No new version");
    } else if(state->result == UpdaterCheckResultFailure) {
        kivo_string_set_str(scene->fw_status, "Error checking update");
    } else if(state->result == UpdaterCheckResultAvailable) {
        // info points at the scene's own strings, so the updater's answer lands in them directly
        // and the call has to stay under the lock. The null fields are details this screen does
        // not ask for.
        UpdateCheckInfo info = {
            scene->fw_info.new_fw_version, scene->fw_info.fw_url, nullptr, scene->fw_info.fw_sha256, nullptr};
        settings_services()->updater_get_check_info(scene->updater, &info);
        kivo_string_set_str(scene->fw_status, "New version, press OK to update");
        scene->fw_info.is_new_version = true;
    }
    fw_update_unlock(scene);
    settings_frame_post_custom_event(app->frame, FwUpdateEventRefresh);
}

void fw_update_state_changed(const void* value, void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    SettingsSceneFwUpdate* scene = app->scene;
    const auto* state = static_cast<const UpdaterUpdateState*>(value);
    if(state->event == UpdaterUpdateEventDetailChange) {
        // One byte more than the cell's text, and zeroed: a detail that fills all
        // UPDATER_DETAIL_SIZE bytes still ends in a null.
        char detail[UPDATER_DETAIL_SIZE + 1] = {};
        memcpy(detail, state->detail, UPDATER_DETAIL_SIZE);
        fw_update_set_status(scene, detail);
        settings_frame_post_custom_event(app->frame, FwUpdateEventRefresh);
        return;
    }
    // Only this screen's own download: a finished download of an earlier session,
    // which the cell repeats on subscribing, must not start a verify and install.
    if(state->action != UpdaterUpdateActionDownload || !scene->update_in_progress.load()) return;
    if(state->event == UpdaterUpdateEventActionProgress) {
        uint32_t total = state->download.total_size;
        uint32_t received = state->download.received_size;
        // Chosen by the total, not by what has arrived, so both numbers keep one unit for the
        // whole download: 1536 of 2048 shows as "1536B/2048B".
        bool bytes = total <= fw_update_bytes_limit;
        fw_update_lock(scene);
        // The 64-bit product matters: in 32 bits, received * 100 would overflow above about 42.9
        // million bytes. A total of 0 gives 0 and avoids the division. For example, 3145728 of
        // 12582912 bytes gives 25 percent, and the text ends in "3072kB/12288kB".
        scene->progress_value = total ? static_cast<uint8_t>(static_cast<uint64_t>(received) * 100 / total) : 0;
        kivo_string_printf(
            scene->fw_status,
            "%8.2f kB/s, %zu%s/%zu%s",
            static_cast<double>(state->download.speed_bytes_per_sec) / 1024.0,
            static_cast<size_t>(bytes ? received : received / 1024),
            bytes ? "B" : "kB",
            static_cast<size_t>(bytes ? total : total / 1024),
            bytes ? "B" : "kB");
        fw_update_unlock(scene);
        settings_frame_post_custom_event(app->frame, FwUpdateEventRefresh);
    } else if(state->event == UpdaterUpdateEventActionDone) {
        if(state->status == UpdaterStatusOk) {
            // The next step must not be lost: wait for room (the application
            // thread waits on nothing of the updater's while a download runs).
            fw_update_set_status(scene, "Checking sha256...");
            settings_frame_send_custom_event(app->frame, FwUpdateEventVerify);
        } else {
            fw_update_set_status_failure(scene, "Download failed: %s", static_cast<UpdaterStatus>(state->status));
            settings_frame_send_custom_event(app->frame, FwUpdateEventFailed);
        }
    }
}

/* GUI thread: Ok or Start starts the download (when there is one to start). */
bool fw_update_input_callback(const InputEvent* event, void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    fw_update_lock(app->scene);
    // Back to 0 so that the next refresh hides the bars of a previous attempt. Whether there is
    // anything to download is decided in fw_update_start_download, on the application thread.
    app->scene->progress_value = 0;
    fw_update_unlock(app->scene);
    settings_frame_post_custom_event(app->frame, FwUpdateEventDownload);
    return true;
}

/* ---- the steps (application thread) ---- */

bool fw_update_wifi_connected() {
    auto* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    WifiInfo info = {};
    // Needs both a successful query and the connected state; a failed query counts as not
    // connected.
    bool connected = settings_services()->wifi_get_info(wifi, &info) == WifiStatusOk && info.state == WifiStateConnected;
    kivo_record_close(RECORD_WIFI);
    return connected;
}

void fw_update_start_download(FwUpdate* app) {
    SettingsSceneFwUpdate* scene = app->scene;
    fw_update_lock(scene);
    // Both are needed: without a version found, or with an empty URL, the press starts nothing.
    bool known = scene->fw_info.is_new_version && !kivo_string_empty(scene->fw_info.fw_url);
    // A private copy, since a new check may rewrite fw_url once the lock is released.
    KivoString* url = kivo_string_alloc_set(scene->fw_info.fw_url);
    fw_update_unlock(scene);
    if(known) {
        const SettingsServices* services = settings_services();
        UpdaterStatus status = services->updater_session_start(scene->updater);
        if(status != UpdaterStatusOk) {
            fw_update_set_status_failure(scene, "Update failed: %s", status);
            settings_frame_send_custom_event(app->frame, FwUpdateEventRefresh);
        } else {
            // Set before the download is requested: fw_update_state_changed drops download events
            // while this is false, so early progress or a fast finish would be lost. It also tells
            // scene exit to stop the session.
            scene->update_in_progress = true;
            services->updater_download(scene->updater, kivo_string_get_cstr(url), UPDATER_DEFAULT_BUNDLE_PATH, false);
        }
    }
    kivo_string_free(url);
}

// Has the updater test the downloaded bundle against the checksum that came with the check.
// Install is queued only on Ok; any other status is shown as a mismatch and ends the chain.
void fw_update_verify(FwUpdate* app) {
    SettingsSceneFwUpdate* scene = app->scene;
    fw_update_lock(scene);
    bool known = scene->fw_info.is_new_version;
    KivoString* sha = kivo_string_alloc_set(scene->fw_info.fw_sha256);
    fw_update_unlock(scene);
    if(known) {
        UpdaterStatus status = settings_services()->updater_verify_bundle_sha(
            scene->updater, UPDATER_DEFAULT_BUNDLE_PATH, kivo_string_get_cstr(sha), true);
        if(status == UpdaterStatusOk) {
            fw_update_set_status(scene, "Installing...");
            settings_frame_send_custom_event(app->frame, FwUpdateEventInstall);
        } else {
            fw_update_set_status(scene, "Error: sha256 mismatch");
            settings_frame_send_custom_event(app->frame, FwUpdateEventFailed);
        }
    }
    kivo_string_free(sha);
}

// Unpacks the bundle, prepares the installation from the manifest and applies it. Each step runs
// only if the one before returned Ok, so a failed unpack never reaches prepare; the first failure
// is the one logged at the end.
void fw_update_install(FwUpdate* app) {
    SettingsSceneFwUpdate* scene = app->scene;
    const SettingsServices* services = settings_services();
    bool own_session = false;
    // Uses the session opened for the download if there is one; otherwise opens its own and stops
    // it before returning. The download's session is left for fw_update_scene_exit to stop.
    if(!scene->update_in_progress) {
        UpdaterStatus status = services->updater_session_start(scene->updater);
        if(status != UpdaterStatusOk) {
            KIVO_LOG_E(TAG, "Install: no session: %s", updater_get_status_string(status));
            return;
        }
        own_session = true;
    }
    UpdaterStatus status =
        services->updater_unpack(scene->updater, UPDATER_DEFAULT_BUNDLE_PATH, UPDATER_DEFAULT_STAGING_PATH, nullptr, true);
    if(status == UpdaterStatusOk) {
        status = services->updater_installation_prepare(scene->updater, UPDATER_DEFAULT_MANIFEST_PATH, true);
    }
    if(status == UpdaterStatusOk) {
        status = services->updater_installation_apply(scene->updater, false);
    }
    if(status != UpdaterStatusOk) KIVO_LOG_E(TAG, "Install failed: %s", updater_get_status_string(status));
    if(own_session) services->updater_session_stop(scene->updater);
}

/* ---- the scene ---- */

Label* fw_update_label(Widget* parent, const char* text, bool small) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    if(small) label_set_text_font_size(label, LabelFontSizeSmall);
    return label;
}

ProgressBar* fw_update_bar(Widget* parent) {
    ProgressBar* bar = progress_bar_alloc(parent);
    widget_set_size(progress_bar_get_base(bar), lv_pct(100), 4);
    return bar;
}

Widget* fw_update_row(Widget* parent) {
    Widget* row = widget_alloc(parent);
    lv_obj_t* obj = widget_get_obj(row);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
    widget_set_size(row, lv_pct(100), LV_SIZE_CONTENT);
    return row;
}

// Call with the GUI locked and after fw_current_version is set, which the version label reads
// here. Both columns hang on the main layer's root widgets and not on the frame's scene windows,
// so the scene frees them itself.
void fw_update_build(FwUpdate* app, SettingsSceneFwUpdate* scene) {
    GuiLayer* main_layer = gui_get_layer(app->frame->gui, GuiLayerIdMain);
    scene->back_column = flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* back = flex_layout_get_base(scene->back_column);
    widget_set_size(back, lv_pct(100), lv_pct(100));
    widget_set_padding(back, 7, 7, 21, 6);
    flex_layout_set_spacing(scene->back_column, 7);
    scene->back_row = fw_update_row(back);
    scene->back_status = fw_update_label(scene->back_row, "", false);
    // Status, percentage and picture share one alignment in the row; the paddings of 48 and 10 set
    // the two texts apart from each other and from the picture.
    widget_set_padding(label_get_base(scene->back_status), 0, 48, 0, 0);
    widget_set_align(label_get_base(scene->back_status), AlignRightMid);
    scene->back_percent = fw_update_label(scene->back_row, "0%", false);
    widget_set_padding(label_get_base(scene->back_percent), 0, 10, 0, 0);
    widget_set_align(label_get_base(scene->back_percent), AlignRightMid);
    scene->back_picture = image_alloc(scene->back_row);
    image_set_source(scene->back_picture, FW_UPDATE_ASSETS "/images/download_12x12.bin");
    widget_set_align(image_get_base(scene->back_picture), AlignRightMid);
    scene->back_progress = fw_update_bar(back);
    scene->detail = fw_update_label(back, "Checking for update...", true);
    scene->version = fw_update_label(back, "", true);
    label_set_text_fmt(scene->version, "Current version: %s", kivo_string_get_cstr(scene->fw_info.fw_current_version));

    scene->front_column =
        flex_layout_alloc(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront), FlexLayoutTypeColumn);
    Widget* front = flex_layout_get_base(scene->front_column);
    widget_set_size(front, lv_pct(100), lv_pct(100));
    widget_set_padding(front, 2, 2, 1, 2);
    flex_layout_set_spacing(scene->front_column, 2);
    scene->front_row = fw_update_row(front);
    scene->front_status = fw_update_label(scene->front_row, "", false);
    widget_set_align(label_get_base(scene->front_status), AlignLeftMid);
    scene->front_percent = fw_update_label(scene->front_row, "See back screen", false);
    widget_set_align(label_get_base(scene->front_percent), AlignRightMid);
    scene->front_progress = fw_update_bar(front);
}

void fw_update_scene_enter(void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    auto* scene = new(scene_manager_get_scene_data(app->frame->scene_manager, 0)) SettingsSceneFwUpdate();
    // Needed before any callback is registered, as each reaches the scene through app.
    app->scene = scene;
    const SettingsServices* services = settings_services();
    // The lock and the strings come first: the input and updater callbacks can run as soon as they
    // are registered.
    scene->lock = kivo_mutex_alloc(KivoMutexTypeNormal);
    scene->updater = static_cast<Updater*>(kivo_record_open(RECORD_UPDATER));
    scene->fw_status = kivo_string_alloc_set_str("Checking for update...");
    scene->fw_info.fw_url = kivo_string_alloc();
    scene->fw_info.fw_sha256 = kivo_string_alloc();
    scene->fw_info.new_fw_version = kivo_string_alloc();
    scene->fw_info.fw_current_version = kivo_string_alloc_set_str(services->updater_get_active_version());
    scene->progress_value = 0;
    settings_frame_add_input_callback(app->frame, fw_update_input_callback, app);
    gui_lock(app->frame->gui);
    fw_update_build(app, scene);
    gui_unlock(app->frame->gui);
    fw_update_refresh(app);
    scene->update_in_progress = false;
    // Both call back at once with their current value: an earlier check shows at once.
    scene->update_subscription =
        kivo_state_subscribe(services->updater_get_update_state(scene->updater), fw_update_state_changed, app);
    scene->check_subscription =
        kivo_state_subscribe(services->updater_get_check_state(scene->updater), fw_update_check_changed, app);
    if(fw_update_wifi_connected()) {
        services->updater_check_for_update(scene->updater);
    } else {
        fw_update_set_status(scene, "No WiFi connection");
        settings_frame_send_custom_event(app->frame, FwUpdateEventRefresh);
    }
}

bool fw_update_scene_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case FwUpdateEventRefresh:
    case FwUpdateEventFailed:
        fw_update_refresh(app);
        return true;
    case FwUpdateEventDownload:
        fw_update_start_download(app);
        return true;
    case FwUpdateEventVerify:
        // Redraw first: the checksum is awaited on this thread and holds up later events, so
        // "Checking sha256..." would otherwise not appear until it is over.
        fw_update_refresh(app);
        fw_update_verify(app);
        return true;
    case FwUpdateEventInstall:
        // Likewise draws "Installing..." before the install steps occupy this thread.
        fw_update_refresh(app);
        fw_update_install(app);
        return true;
    default:
        return false;
    }
}

void fw_update_scene_exit(void* context) {
    auto* app = static_cast<FwUpdate*>(context);
    SettingsSceneFwUpdate* scene = app->scene;
    const SettingsServices* services = settings_services();
    settings_frame_remove_input_callback(app->frame, fw_update_input_callback);
    gui_lock(app->frame->gui);
    flex_layout_free(scene->back_column);
    flex_layout_free(scene->front_column);
    gui_unlock(app->frame->gui);
    // Unsubscribe before the strings and the lock go, as the updater's callbacks use both. The
    // widgets may go earlier because those callbacks never touch them.
    kivo_state_unsubscribe(scene->update_subscription);
    kivo_state_unsubscribe(scene->check_subscription);
    // Stops the session only if this screen opened one. The call needs the updater, so its record
    // is closed afterwards.
    if(scene->update_in_progress) services->updater_session_stop(scene->updater);
    kivo_record_close(RECORD_UPDATER);
    kivo_string_free(scene->fw_status);
    kivo_string_free(scene->fw_info.fw_url);
    kivo_string_free(scene->fw_info.fw_sha256);
    kivo_string_free(scene->fw_info.new_fw_version);
    kivo_string_free(scene->fw_info.fw_current_version);
    kivo_mutex_free(scene->lock);
    scene->~SettingsSceneFwUpdate();
    app->scene = nullptr;
}

const Scene fw_update_scene = {fw_update_scene_enter, fw_update_scene_exit, fw_update_scene_event, sizeof(SettingsSceneFwUpdate)};
const Scene* const fw_update_scenes[] = {&fw_update_scene};

const SettingsFrameConfig fw_update_frame_config = {
    FW_UPDATE_APPID,
    "SETTINGS",
    "FW UPDATE",
    SETTINGS_FRAME_QUEUE_SIZE,
    fw_update_scenes,
    1,
    false,
    false,
    nullptr,
};

} // namespace

// Any non-null context is taken for a SettingsAppDescriptor and gets the titles and icons; null
// opens the screen and returns once its frame has stopped running.
extern "C" int32_t fw_update_entry(void* context) {
    if(context) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        kivo_string_set_str(descriptor->front_title, "FW update");
        kivo_string_set_str(descriptor->back_title, "FW UPDATE");
        kivo_string_set_str(descriptor->front_icon, FW_UPDATE_ASSETS "/images/microchip_front_8x8.bin");
        kivo_string_set_str(descriptor->back_icon, FW_UPDATE_ASSETS "/images/microchip_back_12x12.bin");
        return 0;
    }
    // On the stack and handed to the frame as the callbacks' context, so the frame must be freed
    // before this function returns.
    FwUpdate app = {};
    app.frame = settings_frame_alloc(&fw_update_frame_config, &app);
    settings_frame_run(app.frame, 0);
    settings_frame_free(app.frame);
    return 0;
}
