// The device's own applications, each in its own thread as the loader runs
// it, over both displays with the GUI's themes and the default card's
// pictures, on the test clock: Power On with and without the first-run
// marker, Message, Clock and the two menus.
#include <gtest/gtest.h>

#include <apps_menu.h>
#include <clock_i.h>
#include <gui_world.h>
#include <lvgl_private.h>
#include <menu.h>
#include <kivo_test.h>
#include <menu_frame.h>
#include <message.h>
#include <power_on_i.h>
#include <settings_menu_i.h>
#include <sim_rtc.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Every label text and object class under an object, depth first. */
void walk(lv_obj_t* obj, std::vector<std::string>* texts, std::vector<std::string>* classes) {
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    const lv_obj_class_t* class_p = lv_obj_get_class(obj);
    if(classes && class_p->name) classes->push_back(class_p->name);
    if(texts && lv_obj_has_class(obj, &lv_label_class)) texts->push_back(lv_label_get_text(obj));
    for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) walk(lv_obj_get_child(obj, static_cast<int32_t>(i)), texts, classes);
}

std::atomic<int> power_off_calls{0};
bool test_power_off(void*) {
    power_off_calls++;
    return true;
}

struct Updates {
    std::vector<bool> calls;
    std::mutex mutex;
};
Updates updates;
const ClockUpdatesHook updates_hook = {
    [](bool paused, void*) {
        std::lock_guard<std::mutex> guard(updates.mutex);
        updates.calls.push_back(paused);
    },
    nullptr,
};

/* Fake settings rows: each fills its descriptor with its own names. */
int32_t fake_settings_entry(const char* name, void* context) {
    auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
    if(!descriptor) return 0;
    kivo_string_set_str(descriptor->front_title, name);
    kivo_string_printf(descriptor->back_title, "%s!", name);
    return 0;
}
const OrvanInternalApplication fake_settings_rows[] = {
    {[](void* c) { return fake_settings_entry("Bluetooth", c); }, "Ble settings", "ble_settings", 4096, 0},
    {[](void* c) { return fake_settings_entry("Wi-Fi", c); }, "Wifi settings", "wifi_settings", 4096, 0},
    {[](void* c) { return fake_settings_entry("Sound", c); }, "Sound settings", "sound_settings", 4096, 0},
};

class SystemApps : public gui_world::GuiWorld {
protected:
    void SetUp() override {
        GuiWorld::SetUp();
        // Opened by the applications, not used by what is tested here.
        for(const char* name : {"front_display", "back_display", "input", "power", "desktop"}) {
            kivo_record_create(name, &records_placeholder);
        }
        power_on_set_power_off(test_power_off);
        power_off_calls = 0;
        clock_set_updates_hook(&updates_hook);
        updates.calls.clear();
        settings_menu_set_rows(fake_settings_rows, 3);
        kivo_hal_rtc_set_fixed_ms(1754570096000ull); // 2025-08-07 12:34:56 UTC
    }
    void TearDown() override {
        if(thread) {
            EXPECT_TRUE(ends());
        }
        settings_menu_set_rows(nullptr, 0);
        clock_set_updates_hook(nullptr);
        power_on_set_power_off(nullptr);
        kivo_hal_rtc_set_fixed_ms(0);
        for(const char* name : {"front_display", "back_display", "input", "power", "desktop"}) {
            kivo_record_destroy(name);
        }
        GuiWorld::TearDown();
    }

    void start(const char* name, const char* appid, KivoThreadCallback entry, const char* args = nullptr) {
        thread = kivo_thread_alloc_ex(name, 8192, entry, const_cast<char*>(args));
        kivo_thread_set_appid(thread, appid);
        kivo_thread_start(thread);
        settle();
    }
    void settle() {
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    }
    bool signal(KivoSignal signal) {
        bool answer = kivo_thread_signal(thread, signal, nullptr);
        settle();
        return answer;
    }
    /* True when the thread ended by itself (or after Exit) with 0. */
    bool ends(bool send_exit = true) {
        if(send_exit && kivo_thread_get_state(thread) != KivoThreadStateStopped) {
            kivo_thread_signal(thread, KivoSignalExit, nullptr);
        }
        kivo_thread_join(thread);
        int32_t code = kivo_thread_get_return_code(thread);
        kivo_thread_free(thread);
        thread = nullptr;
        return code == 0;
    }
    bool ended_by_itself() {
        return kivo_test::wait_until([this] { return kivo_thread_get_state(thread) == KivoThreadStateStopped; }) &&
               ends(false);
    }
    void key(InputKey key, InputType type) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        lv_lock();
        gui_dispatch_input(&gui, &event);
        lv_unlock();
        if(thread && kivo_thread_get_state(thread) != KivoThreadStateStopped) settle();
    }
    std::vector<std::string> texts(GuiDisplayId display) {
        std::vector<std::string> found;
        lv_lock();
        walk(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, display)), &found, nullptr);
        lv_unlock();
        return found;
    }
    bool shows_class(GuiDisplayId display, const char* name) {
        std::vector<std::string> classes;
        lv_lock();
        walk(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, display)), nullptr, &classes);
        lv_unlock();
        for(const std::string& c : classes) {
            if(c == name) return true;
        }
        return false;
    }
    bool contains(GuiDisplayId display, const std::string& text) {
        for(const std::string& t : texts(display)) {
            if(t == text) return true;
        }
        return false;
    }
    size_t main_children(GuiDisplayId display) {
        lv_lock();
        size_t count = lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, display)));
        lv_unlock();
        return count;
    }
    void mark_set_up() {
        storage_test::host_write(storage.ext() / "apps_data/power_on/done.txt", "");
    }
    bool marker() {
        return std::filesystem::exists(storage.ext() / "apps_data/power_on/done.txt");
    }

    kivo_test::ManualClock clock;
    int records_placeholder = 0;
    KivoThread* thread = nullptr;
};

/* ---- Power On ---- */

TEST_F(SystemApps, PowerOnWithMarkerShowsStartingOnlyWhenExitIsLate) {
    for(uint32_t exit_after : {400u, 500u}) {
        SCOPED_TRACE(exit_after);
        mark_set_up();
        start("Power On", "power_on", power_on_app);
        clock.advance(exit_after);
        settle();
        bool late = exit_after >= POWER_ON_STARTING_DELAY_MS;
        if(late) {
            ASSERT_TRUE(kivo_test::wait_until([this] { return contains(GuiDisplayIdBack, "Starting..."); }));
        }
        EXPECT_EQ(contains(GuiDisplayIdFront, "Starting..."), late);
        EXPECT_EQ(contains(GuiDisplayIdBack, "Starting..."), late);
        if(late) {
            EXPECT_TRUE(golden("power_on_starting_back", *back));
        }
        // Exit ends it: a set-up device never waits on the first-run screen for Start.
        EXPECT_TRUE(ends());
        EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);
        EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
    }
    EXPECT_EQ(power_off_calls.load(), 0);
}

TEST_F(SystemApps, PowerOnWithoutMarkerHoldsTheAnimationUntilStart) {
    start("Power On", "power_on", power_on_app);
    EXPECT_TRUE(signal(KivoSignalExit));
    ASSERT_TRUE(kivo_test::wait_until([this] { return shows_class(GuiDisplayIdFront, "widget-anim-image"); }));
    EXPECT_TRUE(shows_class(GuiDisplayIdBack, "widget-anim-image"));
    EXPECT_FALSE(contains(GuiDisplayIdBack, "Starting..."));
    // Other keys and a second Exit change nothing.
    key(InputKeyOk, InputTypeShort);
    key(InputKeyBack, InputTypeShort);
    EXPECT_TRUE(signal(KivoSignalExit));
    EXPECT_NE(kivo_thread_get_state(thread), KivoThreadStateStopped);
    key(InputKeyStart, InputTypeShort);
    EXPECT_TRUE(ended_by_itself());
    EXPECT_TRUE(marker());
    EXPECT_EQ(power_off_calls.load(), 0);
    EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
}

TEST_F(SystemApps, PowerOnWithoutMarkerTurnsOffOnLongBackOrAfterFifteenMinutes) {
    start("Power On", "power_on", power_on_app);
    signal(KivoSignalExit);
    ASSERT_TRUE(kivo_test::wait_until([this] { return shows_class(GuiDisplayIdBack, "widget-anim-image"); }));
    key(InputKeyBack, InputTypeLong);
    EXPECT_TRUE(ended_by_itself());
    EXPECT_EQ(power_off_calls.load(), 1);
    EXPECT_FALSE(marker());

    start("Power On", "power_on", power_on_app);
    signal(KivoSignalExit);
    ASSERT_TRUE(kivo_test::wait_until([this] { return shows_class(GuiDisplayIdBack, "widget-anim-image"); }));
    clock.advance(POWER_ON_BACK_TO_TRANSPORT_MS - 1);
    settle();
    EXPECT_EQ(power_off_calls.load(), 1);
    clock.advance(1);
    EXPECT_TRUE(ended_by_itself());
    EXPECT_EQ(power_off_calls.load(), 2);
    EXPECT_FALSE(marker());
}

/* ---- Message ---- */

TEST_F(SystemApps, MessageShowsItsTextOrHelloThereUntilBackOrExit) {
    start("Message", "message", message_app);
    ASSERT_TRUE(kivo_test::wait_until([this] { return !texts(GuiDisplayIdFront).empty(); }));
    EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"Hello There"});
    EXPECT_TRUE(golden("message_hello_front", *front));
    key(InputKeyBack, InputTypeShort);
    EXPECT_TRUE(ended_by_itself());
    EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);

    start("Message", "message", message_app, "Application \"vorn\" not found");
    ASSERT_TRUE(kivo_test::wait_until([this] { return !texts(GuiDisplayIdFront).empty(); }));
    EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"Application \"vorn\" not found"});
    EXPECT_TRUE(ends());
    EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);
}

/* ---- Clock ---- */

TEST_F(SystemApps, ClockFormatsTheLocalTime) {
    struct Case {
        DateTime local;
        const char* text;
    };
    const Case cases[] = {
        {{2025, 8, 7, 12, 34, 56, 0}, "   12:34:56\n07-08-2025"},
        {{1999, 12, 31, 23, 59, 59, 999}, "   23:59:59\n31-12-1999"},
        {{2100, 1, 1, 0, 0, 0, 0}, "   00:00:00\n01-01-2100"},
    };
    for(const Case& c : cases) {
        char text[CLOCK_TEXT_SIZE];
        clock_format_time(&c.local, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(SystemApps, ClockRefreshesBothDisplaysAndPausesUpdatesHoweverItEnds) {
    for(bool by_back : {true, false}) {
        SCOPED_TRACE(by_back ? "Back" : "Exit");
        kivo_hal_rtc_set_fixed_ms(1754570096000ull);
        updates.calls.clear();
        start("Clock", "clock", clock_app);
        ASSERT_TRUE(kivo_test::wait_until([this] { return !texts(GuiDisplayIdBack).empty(); }));
        EXPECT_EQ(updates.calls, std::vector<bool>{true});
        EXPECT_EQ(texts(GuiDisplayIdFront), std::vector<std::string>{"   12:34:56\n07-08-2025"});
        EXPECT_EQ(texts(GuiDisplayIdBack), std::vector<std::string>{"   12:34:56\n07-08-2025"});
        if(by_back) {
            EXPECT_TRUE(golden("clock_front", *front));
            EXPECT_TRUE(golden("clock_back", *back));
        }
        kivo_hal_rtc_set_fixed_ms(1754570097000ull);
        clock.advance(CLOCK_REFRESH_MS);
        EXPECT_TRUE(kivo_test::wait_until([this] {
            return texts(GuiDisplayIdBack) == std::vector<std::string>{"   12:34:57\n07-08-2025"};
        }));
        if(by_back) {
            key(InputKeyBack, InputTypeShort);
            EXPECT_TRUE(ended_by_itself());
        } else {
            EXPECT_TRUE(ends());
        }
        EXPECT_EQ(updates.calls, (std::vector<bool>{true, false}));
        EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
    }
}

/* ---- the menus ---- */

TEST_F(SystemApps, AppsMenuGoesFromItsTitleCardToTheMenuAndBack) {
    start("AppsMenu", "apps_menu", apps_menu_app);
    // Both displays' title cards, which the scene builds one after the other.
    ASSERT_TRUE(kivo_test::wait_until([this] {
        return contains(GuiDisplayIdBack, "APPS") && shows_class(GuiDisplayIdBack, "widget-title-card") &&
               shows_class(GuiDisplayIdFront, "widget-anim-title-card");
    }));
    EXPECT_TRUE(golden("apps_menu_start_back", *back));
    // Back on the start scene is taken and does nothing.
    key(InputKeyBack, InputTypeShort);
    EXPECT_TRUE(shows_class(GuiDisplayIdBack, "widget-title-card"));
    EXPECT_NE(kivo_thread_get_state(thread), KivoThreadStateStopped);
    EXPECT_TRUE(signal(KivoSignalAboutToExit));

    key(InputKeyOk, InputTypeShort);
    ASSERT_TRUE(kivo_test::wait_until([this] { return contains(GuiDisplayIdBack, "CLOCK"); }));
    EXPECT_FALSE(shows_class(GuiDisplayIdBack, "widget-title-card"));
    EXPECT_TRUE(contains(GuiDisplayIdFront, "Clock"));
    EXPECT_TRUE(contains(GuiDisplayIdBack, "APPS")); // the navigation bar
    EXPECT_TRUE(golden("apps_menu_main_back", *back));
    EXPECT_TRUE(golden("apps_menu_main_front", *front));
    key(InputKeyBack, InputTypeShort);
    ASSERT_TRUE(kivo_test::wait_until([this] { return shows_class(GuiDisplayIdBack, "widget-title-card"); }));
    EXPECT_FALSE(contains(GuiDisplayIdBack, "CLOCK"));
    EXPECT_FALSE(signal(static_cast<KivoSignal>(KivoSignalCustom)));
    EXPECT_TRUE(ends());
    EXPECT_EQ(main_children(GuiDisplayIdBack), 0u);
    EXPECT_EQ(main_children(GuiDisplayIdFront), 0u);
}

uint32_t selected_menu_index(lv_obj_t* root_obj) {
    // The scene window's menu on the back: the column's second child.
    lv_obj_t* column = lv_obj_get_child(root_obj, 0);
    lv_obj_t* window = lv_obj_get_child(column, 1);
    return menu_get_selected_item_index(reinterpret_cast<Menu*>(lv_obj_get_child(window, 0)));
}

TEST_F(SystemApps, SettingsMenuOpensOnTheItemItWasStartedFor) {
    start("Settings menu", "settings_menu", settings_app, "wifi_settings");
    ASSERT_TRUE(kivo_test::wait_until([this] { return contains(GuiDisplayIdBack, "Sound!"); }));
    EXPECT_FALSE(shows_class(GuiDisplayIdBack, "widget-title-card"));
    EXPECT_TRUE(contains(GuiDisplayIdBack, "Wi-Fi!"));
    EXPECT_TRUE(contains(GuiDisplayIdFront, "Wi-Fi"));
    lv_lock();
    EXPECT_EQ(selected_menu_index(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, GuiDisplayIdBack))), 1u);
    lv_unlock();
    EXPECT_TRUE(golden("settings_menu_main_back", *back));
    // Back leads to the start scene even though the menu opened on its main one.
    key(InputKeyBack, InputTypeShort);
    ASSERT_TRUE(kivo_test::wait_until([this] { return shows_class(GuiDisplayIdBack, "widget-title-card"); }));
    EXPECT_TRUE(golden("settings_menu_start_back", *back));
    key(InputKeyStart, InputTypeShort);
    ASSERT_TRUE(kivo_test::wait_until([this] { return contains(GuiDisplayIdBack, "Bluetooth!"); }));
    lv_lock();
    EXPECT_EQ(selected_menu_index(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdMain, GuiDisplayIdBack))), 0u);
    lv_unlock();
    EXPECT_TRUE(ends());

    start("Settings menu", "settings_menu", settings_app);
    ASSERT_TRUE(kivo_test::wait_until(
        [this] { return contains(GuiDisplayIdBack, "SETTINGS") && shows_class(GuiDisplayIdBack, "widget-title-card"); }));
}

} // namespace

namespace {

void no_scene(MenuFrame*, void*) {}

TEST_F(SystemApps, MenuKeysNeverWaitForAFullQueue) {
    const MenuFrameConfig config = {"APPS", "", 20, 6, "", "", no_scene, no_scene, nullptr};
    // Built here and never run: nothing empties its input queue.
    MenuFrame* frame = menu_frame_alloc(&config);
    InputEvent back_key = {};
    back_key.key = InputKeyBack;
    back_key.type = InputTypeShort;
    for(int i = 0; i < MENU_FRAME_INPUT_QUEUE_SIZE + 2; i++) EXPECT_TRUE(menu_frame_input_callback(&back_key, frame));
    EXPECT_EQ(frame->input_dropped.load(), 2u);
    // Other keys and types stay with the widgets.
    InputEvent up = {};
    up.key = InputKeyUp;
    up.type = InputTypeShort;
    EXPECT_FALSE(menu_frame_input_callback(&up, frame));
    back_key.type = InputTypeLong;
    EXPECT_FALSE(menu_frame_input_callback(&back_key, frame));
    menu_frame_free(frame);
}

} // namespace
