/*
 * Runs one settings application at a time on its own thread, against service calls that only
 * record or answer what a test has set. SetUp prepares the GUI, pictures, records and state
 * objects and installs the fake table, which must happen before start(). key() hands an event to
 * the GUI under the LVGL lock, and settle() then waits until the application has emptied its
 * queues and sleeps again. After that the test reads the labels and the shared services object,
 * whose mutex must not be held while the application is expected to move on.
 */
#pragma once
/* The settings applications' world in tests: both displays with the themes
 * and the default card's pictures, the records the applications open, and a
 * table of service calls that records what the applications ask for. */
#include <gtest/gtest.h>

#include <gui_world.h>
#include <kivo_test.h>
#include <lvgl_private.h>
#include <settings_frame.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace settings_test {

/* What the stand-in services hold and were asked. */
struct Services {
    // Guards the values that fake calls change on the application's thread while the test reads
    // them. It is not recursive, so code holding it must not use call(), reset() or
    // desktop_calls().
    std::mutex mutex;
    // From 0 to 1; the screen shows it as a percentage.
    float volume = 0.5f;
    std::vector<float> volumes_set;
    std::vector<std::string> played;
    // A level, or 255 for automatic.
    uint8_t back_brightness = 50;
    std::vector<std::vector<int>> brightness_set; /* {output, value}: 0 back, 1 front, 2 lights */
    std::vector<int> presets;
    std::vector<std::pair<std::string, std::string>> desktop_calls; /* name, args ("" for none) */
    bool hold_play = false; /* audio_play_file waits until released */
    // This and the other state and pubsub pointers belong to the fixture: SetUp allocates them and
    // TearDown frees them, while reset() leaves them alone.
    KivoState* wifi_state = nullptr; /* of WifiInfo, as the Wi-Fi service's */
    int wifi_disconnects = 0;
    KivoPubSub* matter_pubsub = nullptr;
    size_t fabrics = 0;
    int commissioning_windows = 0;
    bool codes_confirmed = true; /* false: the co-processor does not confirm the window */
    int factory_resets = 0;
    int reboots = 0;
    bool wifi_read_fails = false;
    std::vector<std::string> ble_calls;
    bool ble_answer = true;
    KivoState* update_state = nullptr; /* UpdaterUpdateState */
    KivoState* check_state = nullptr;  /* UpdaterCheckState */
    std::vector<std::string> updater_calls;
    UpdaterStatus session_answer = UpdaterStatusOk;
    UpdaterStatus verify_answer = UpdaterStatusOk;
    // Wakes plays held by hold_play; waited on with mutex.
    std::condition_variable released;
    // Atomic so that a test can poll it without the mutex, to learn that the application has
    // arrived inside the held call.
    std::atomic<int> plays_waiting{0};

    // Can be used between two runs within one test. It clears hold_play without waking anyone, so
    // a play that is being held must be let go with release_play() first.
    void reset() {
        std::lock_guard<std::mutex> guard(mutex);
        volume = 0.5f;
        volumes_set.clear();
        played.clear();
        back_brightness = 50;
        brightness_set.clear();
        presets.clear();
        desktop_calls.clear();
        hold_play = false;
        wifi_disconnects = 0;
        fabrics = 0;
        commissioning_windows = 0;
        codes_confirmed = true;
        factory_resets = 0;
        reboots = 0;
        wifi_read_fails = false;
        ble_calls.clear();
        ble_answer = true;
        updater_calls.clear();
        session_answer = UpdaterStatusOk;
        verify_answer = UpdaterStatusOk;
    }
    // Takes the mutex itself, which lets the updater fakes log with a single line and no guard of
    // their own.
    void call(const std::string& what) {
        std::lock_guard<std::mutex> guard(mutex);
        updater_calls.push_back(what);
    }
    // The flag changes under the mutex, so a play cannot test it, miss the notification and then
    // sleep for good.
    void release_play() {
        std::lock_guard<std::mutex> guard(mutex);
        hold_play = false;
        released.notify_all();
    }
};

// One object shared by the test sources that include this header. At namespace scope it can be
// used by lambdas without captures, which the table needs as plain function pointers.
inline Services services;

inline const SettingsServices fake_services = [] {
    // Starts from a copy of the current table, so an entry not replaced below keeps its existing
    // function instead of being null.
    SettingsServices table = *settings_services();
    table.audio_get_volume = [](Audio*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.volume;
    };
    table.audio_set_volume = [](Audio*, float volume) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.volume = volume;
        services.volumes_set.push_back(volume);
    };
    table.audio_play_file = [](Audio*, const char* path) {
        // A unique_lock because the wait gives up the mutex while it sleeps; other fakes and the
        // test can go on during a held play.
        std::unique_lock<std::mutex> guard(services.mutex);
        // Noted before the wait, so the path is already in the list when a test sees plays_waiting
        // rise.
        services.played.push_back(path);
        services.plays_waiting++;
        services.released.wait(guard, [] { return !services.hold_play; });
        services.plays_waiting--;
        return true;
    };
    table.back_display_get_brightness = [](BackDisplaySrv*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.back_brightness;
    };
    table.back_display_set_brightness = [](BackDisplaySrv*, uint8_t value) {
        std::lock_guard<std::mutex> guard(services.mutex);
        // Kept as well as logged, so the getter answers with the last value set. The front display
        // and the lights have no getter here and are just logged.
        services.back_brightness = value;
        services.brightness_set.push_back({0, value});
    };
    table.front_display_set_brightness = [](FrontDisplaySrv*, uint8_t value) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.brightness_set.push_back({1, value});
    };
    table.status_lights_set_brightness = [](StatusLights*, uint8_t value) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.brightness_set.push_back({2, value});
    };
    table.status_lights_run_preset = [](StatusLights*, StatusLightsPreset preset, Color) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.presets.push_back(preset);
    };
    table.desktop_replace_current_app = [](Desktop*, const char* name, const char* args) {
        std::lock_guard<std::mutex> guard(services.mutex);
        // The strings are copied, and a null argument becomes "", so a test can compare plain
        // pairs. Nothing is replaced: the application keeps running until ends() signals it.
        services.desktop_calls.push_back({name, args ? args : ""});
        return true;
    };
    table.wifi_get_state = [](Wifi*) { return services.wifi_state; };
    table.wifi_get_info = [](Wifi*, WifiInfo* info) {
        {
            // The mutex is released before the state object is read, so the two locks are not
            // nested. On a timeout info is left untouched.
            std::lock_guard<std::mutex> guard(services.mutex);
            if(services.wifi_read_fails) return WifiStatusTimeout;
        }
        kivo_state_get(services.wifi_state, info);
        return WifiStatusOk;
    };
    table.wifi_disconnect = [](Wifi*) {
        {
            std::lock_guard<std::mutex> guard(services.mutex);
            services.wifi_disconnects++;
        }
        // Apart from the state the new info is all zero, so the network name and address vanish
        // together with the connection.
        WifiInfo info = {};
        info.state = WifiStateDisconnected;
        kivo_state_set(services.wifi_state, &info);
        return WifiStatusOk;
    };
    table.matter_get_pubsub = [](Matter*) { return services.matter_pubsub; };
    table.matter_commissioned_fabrics = [](MatterCommissionedFabrics* result, Matter*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        *result = {};
        result->count = services.fabrics;
    };
    table.matter_enable_commissioning = [](Matter*, KivoString* qr, KivoString* manual) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.commissioning_windows++;
        // The attempt is counted even when it is not confirmed. The answer is then 0 and neither
        // code is written; the casts give both returns the one type a lambda needs.
        if(!services.codes_confirmed) return size_t(0);
        kivo_string_set_str(qr, "MT:Y.K90Q1212MGVH7SR00");
        kivo_string_set_str(manual, "11403421099");
        return size_t(MATTER_COMMISSIONING_WINDOW_S);
    };
    table.matter_factory_reset = [](Matter*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.factory_resets++;
        return true;
    };
    table.power_reboot = [](Power*, PowerRebootMode) {
        // Counting stands in for the restart, so the test goes on after the request.
        std::lock_guard<std::mutex> guard(services.mutex);
        services.reboots++;
    };
    table.ble_start = [](Ble*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        // Logged before answering, so a refused call can still be checked.
        services.ble_calls.push_back("start");
        return services.ble_answer;
    };
    table.ble_stop = [](Ble*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.ble_calls.push_back("stop");
        return services.ble_answer;
    };
    table.ble_forget = [](Ble*) {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.ble_calls.push_back("forget");
        return services.ble_answer;
    };
    table.updater_session_start = [](Updater*) {
        services.call("session_start");
        return services.session_answer;
    };
    table.updater_session_stop = [](Updater*) { services.call("session_stop"); };
    table.updater_download = [](Updater*, const char* url, const char* path, bool wait) {
        // The arguments follow the verb, and " wait" marks a blocking call: the verify entry below
        // would log "verify b.tar ab12 wait". No progress is published from here; a test does that
        // with set_update().
        services.call(std::string("download ") + url + " " + path + (wait ? " wait" : ""));
        return UpdaterStatusOk;
    };
    table.updater_verify_bundle_sha = [](Updater*, const char* path, const char* sha, bool wait) {
        services.call(std::string("verify ") + path + " " + sha + (wait ? " wait" : ""));
        return services.verify_answer;
    };
    table.updater_unpack = [](Updater*, const char* tar, const char* staging, KivoString*, bool wait) {
        services.call(std::string("unpack ") + tar + " " + staging + (wait ? " wait" : ""));
        return UpdaterStatusOk;
    };
    table.updater_installation_prepare = [](Updater*, const char* manifest, bool wait) {
        services.call(std::string("prepare ") + manifest + (wait ? " wait" : ""));
        return UpdaterStatusOk;
    };
    table.updater_installation_apply = [](Updater*, bool wait) {
        services.call(std::string("apply") + (wait ? " wait" : ""));
        return UpdaterStatusOk;
    };
    table.updater_check_for_update = [](Updater*) {
        // Just logs the request. The outcome arrives when a test calls set_check().
        services.call("check");
        return UpdaterStatusOk;
    };
    table.updater_get_update_state = [](Updater*) { return services.update_state; };
    table.updater_get_check_state = [](Updater*) { return services.check_state; };
    table.updater_get_check_info = [](Updater*, UpdateCheckInfo* info) {
        // Null members are skipped, so a caller can ask for the version alone. 2.0.0 is newer than
        // the active 1.4.2 reported below.
        if(info->version) kivo_string_set_str(info->version, "2.0.0");
        if(info->url) kivo_string_set_str(info->url, "http://updates.test/bundle.tar");
        if(info->sha256) kivo_string_set_str(info->sha256, "ab12");
    };
    table.updater_get_active_version = []() { return "1.4.2"; };
    return table;
}();

// By default the check is reported as finished. Needs the state object from SetUp, as do
// set_update() and set_wifi().
inline void set_check(UpdaterCheckResult result, UpdaterCheckEvent event = UpdaterCheckEventStop) {
    UpdaterCheckState state = {static_cast<uint8_t>(result), static_cast<uint8_t>(event)};
    kivo_state_set(services.check_state, &state);
}

inline void set_update(UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status = UpdaterStatusOk,
                       uint32_t total = 0, uint32_t received = 0, int32_t speed = 0, const char* detail = "") {
    UpdaterUpdateState state = {};
    state.event = static_cast<uint8_t>(event);
    state.action = static_cast<uint8_t>(action);
    state.status = static_cast<uint8_t>(status);
    state.download.total_size = total;
    state.download.received_size = received;
    state.download.speed_bytes_per_sec = speed;
    // A detail too long for the field is cut and still terminated; the "%s" keeps a percent sign
    // in the text from being read as a format.
    snprintf(state.detail, sizeof(state.detail), "%s", detail);
    kivo_state_set(services.update_state, &state);
}

/* A commissioning status as the Matter service publishes it. */
inline void publish_commissioning(MatterCommissioningStatus status) {
    MatterEvent event = {};
    event.type = MatterEventTypeCommissioning;
    event.commission_status = status;
    kivo_pubsub_publish(services.matter_pubsub, &event);
}

/* A Wi-Fi state as the service publishes it. */
inline void set_wifi(uint8_t state, const char* ssid = "", const uint8_t* address = nullptr, bool v6 = false) {
    WifiInfo info = {};
    info.state = state;
    snprintf(info.ssid, sizeof(info.ssid), "%s", ssid);
    // Exactly four bytes are read from address; without one it stays 0.0.0.0. v6 changes the type
    // alone, and the bytes still go to the ip4 member.
    if(address) memcpy(info.ip_config.ip4.address.bytes, address, 4);
    info.ip_config.type = v6 ? WifiIpTypeV6 : WifiIpTypeV4;
    kivo_state_set(services.wifi_state, &info);
}

/* Every label text under an object, depth first, hidden ones left out. */
inline void walk_texts(lv_obj_t* obj, std::vector<std::string>* texts) {
    // Returning here drops the whole subtree, so a visible label inside a hidden container is not
    // reported. Parents above the starting object are not looked at. The caller must hold the LVGL
    // lock.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    if(lv_obj_has_class(obj, &lv_label_class)) texts->push_back(lv_label_get_text(obj));
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        walk_texts(lv_obj_get_child(obj, static_cast<int32_t>(i)), texts);
    }
}

class SettingsWorld : public gui_world::GuiWorld {
protected:
    static constexpr const char* records[] = {"desktop", "front_display", "back_display", "audio", "status_lights",
                                              "wifi", "matter", "power", "ble", "updater"};

    void SetUp() override {
        // First, because the copies below need the storage folder that the base class provides.
        GuiWorld::SetUp();
        for(const char* folder : {"sound_settings", "brightness_settings", "debug_app_list", "wifi_settings",
                                  "matter_settings", "ble_settings", "fw_update"}) {
            std::filesystem::path from = std::filesystem::path(PLUMO_SDCARD_DEFAULTS_DIR) / "ext/apps_assets" / folder;
            // A folder with no default pictures is skipped; copying from a missing path would
            // throw.
            if(std::filesystem::exists(from)) {
                std::filesystem::copy(
                    from, storage.ext() / "apps_assets" / folder, std::filesystem::copy_options::recursive);
            }
        }
        // The records hold the address of an int merely so that opening them yields something. The
        // fakes therefore ignore their service pointer and must not read through it.
        for(const char* name : records) kivo_record_create(name, &placeholder);
        services.reset();
        services.wifi_state = kivo_state_alloc(sizeof(WifiInfo));
        set_wifi(WifiStateDisconnected);
        services.matter_pubsub = kivo_pubsub_alloc();
        services.update_state = kivo_state_alloc(sizeof(UpdaterUpdateState));
        services.check_state = kivo_state_alloc(sizeof(UpdaterCheckState));
        set_update(UpdaterUpdateEventNone, UpdaterUpdateActionNone);
        set_check(UpdaterCheckResultNone, UpdaterCheckEventNone);
        // After the states exist, since the fake getters hand out these pointers.
        settings_services_set(&fake_services);
    }
    void TearDown() override {
        if(thread) {
            // The application has to be gone before the table, states and records it uses are
            // taken away. A test that called ends() itself has left thread null.
            EXPECT_TRUE(ends());
        }
        settings_services_set(nullptr);
        kivo_pubsub_free(services.matter_pubsub);
        kivo_state_free(services.update_state);
        kivo_state_free(services.check_state);
        kivo_state_free(services.wifi_state);
        services.wifi_state = nullptr;
        for(const char* name : records) kivo_record_destroy(name);
        GuiWorld::TearDown();
    }

    // The earlier application must have been ended, because thread is overwritten. The null
    // context makes the entry run as an application and not fill a descriptor.
    void start(const char* appid, KivoThreadCallback entry) {
        thread = kivo_thread_alloc_ex(appid, 8192, entry, nullptr);
        kivo_thread_set_appid(thread, appid);
        kivo_thread_start(thread);
        // The frame is registered by the new thread some time after it starts, so it is polled
        // for, and running is set inside the condition.
        ASSERT_TRUE(kivo_test::wait_until([this] { return (running = frame()) != nullptr; }));
        settle();
    }
    /* The running application's frame, found through its input callback on the main layer. */
    SettingsFrame* frame() {
        SettingsFrame* found = nullptr;
        // The application's thread may be changing the list, so it is walked under the LVGL lock.
        // Null when no frame is registered.
        lv_lock();
        for(GuiInputItem* item = gui_get_layer(&gui, GuiLayerIdMain)->input_list; item; item = item->next) {
            if(item->callback == settings_frame_input_callback) found = static_cast<SettingsFrame*>(item->context);
        }
        lv_unlock();
        return found;
    }
    /* Until the application's loop runs, has handled everything queued and waits again. */
    void settle() {
        if(!thread || !running || kivo_thread_get_state(thread) == KivoThreadStateStopped) return;
        // Event 0 (about to exit) is acted on by no scene: once taken, the loop runs and
        // everything queued before it is handled.
        uint32_t barrier = SETTINGS_FRAME_EVENT_ABOUT_TO_EXIT;
        ASSERT_EQ(kivo_message_queue_put(running->event_queue, &barrier, KivoWaitForever), KivoStatusOk);
        KivoThreadId id = kivo_thread_get_id(thread);
        ASSERT_TRUE(kivo_test::wait_until([&] {
            if(kivo_thread_get_state(thread) == KivoThreadStateStopped) return true;
            // Empty queues are not enough, since the last item may still be in work, and a blocked
            // thread is not either, since it may be waiting for a lock with items left. Both must
            // hold; a stopped thread also counts as settled.
            if(kivo_message_queue_get_count(running->input_queue) || kivo_message_queue_get_count(running->event_queue)) {
                return false;
            }
            return kivo_test::wait_blocked(id, 0);
        }));
    }
    /* Some label holds the text. */
    bool shows_part(GuiDisplayId display, const std::string& text) {
        for(const std::string& t : texts(display)) {
            if(t.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Needs a thread from start(). Leaving a scene does not finish the application, so Exit is
    // signalled unless it has already stopped.
    bool ends() {
        if(kivo_thread_get_state(thread) != KivoThreadStateStopped) {
            kivo_thread_signal(thread, KivoSignalExit, nullptr);
        }
        kivo_thread_join(thread);
        // Read between the join, which makes it final, and the free, which destroys it.
        int32_t code = kivo_thread_get_return_code(thread);
        kivo_thread_free(thread);
        thread = nullptr;
        running = nullptr;
        return code == 0;
    }
    /* Offers a key as the GUI thread does; true when something consumed it. */
    bool key(InputKey key, InputType type = InputTypeShort, bool wait = true) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        lv_lock();
        bool consumed = gui_dispatch_input(&gui, &event);
        // Unlocked before settling, because the application needs this lock to redraw; holding it
        // would block the very work being waited for.
        lv_unlock();
        if(wait && thread) settle();
        return consumed;
    }
    // Returns copies, so callers can compare them after the lock is released.
    std::vector<std::string> texts(GuiDisplayId display, GuiLayerId layer = GuiLayerIdMain) {
        std::vector<std::string> found;
        lv_lock();
        walk_texts(reinterpret_cast<lv_obj_t*>(root(layer, display)), &found);
        lv_unlock();
        return found;
    }
    bool shows(GuiDisplayId display, const std::string& text, GuiLayerId layer = GuiLayerIdMain) {
        for(const std::string& t : texts(display, layer)) {
            // The whole text must match: a search for "0%" as a part would also find "50%" and
            // "100%". shows_part() is for captions with more text around them.
            if(t == text) return true;
        }
        return false;
    }
    // A copy, so the comparison in the test runs without the mutex.
    std::vector<std::pair<std::string, std::string>> desktop_calls() {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.desktop_calls;
    }
    size_t main_children(GuiDisplayId display) {
        lv_lock();
        // Counts direct children, hidden ones included, so 0 means the layer is really empty.
        size_t count = lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, display)));
        lv_unlock();
        return count;
    }

    kivo_test::ManualClock clock;
    int placeholder = 0;
    // Null whenever no application is owned; TearDown, key() and settle() rely on it.
    KivoThread* thread = nullptr;
    // Belongs to the application and is valid only while that runs, so ends() clears it.
    SettingsFrame* running = nullptr;
};

} // namespace settings_test
