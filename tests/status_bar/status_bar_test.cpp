// The status bar over test channels and values, with both displays and the
// default card's icons: each indicator's states, the column's layout, and
// pictures of the bar in several states.
#include <gtest/gtest.h>

#include <gui_world.h>
#include <kivo_test.h>
#include <status_bar_i.h>

#include <atomic>
#include <string>

namespace {

// A widget pointer is used here directly as a pointer to the toolkit object it stands for. Nothing
// is copied, so what the tests inspect through it is the live object, and reading it needs the
// lock.
lv_obj_t* obj(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

// Gives an empty string when the image has no source. The cast holds only for images whose source
// is a path string, as the bar's icons are here. No lock is taken, so the caller must hold it.
std::string image_src(lv_obj_t* image) {
    const void* src = lv_image_get_src(image);
    return src ? static_cast<const char*>(src) : "";
}

// What the bar is told about the device. The test's thread writes these while the bar's thread
// reads them through test_sources, hence the atomics. Writing a field announces nothing: the bar
// is told to look by the event that power() or volume() publishes afterwards.
struct Sources {
    std::atomic<bool> usb{false};
    std::atomic<int> charge{50};
    std::atomic<bool> charging{false};
    std::atomic<bool> full{false};
    std::atomic<float> volume{1.0f};
};

// The lambdas capture nothing, so they convert to plain function pointers, and the Sources object
// reaches them as the context that body() puts in the configuration.
const StatusBarSources test_sources = {
    [](PowerInfo* info, void* c) {
        auto* s = static_cast<Sources*>(c);
        *info = {};
        info->charge = static_cast<uint8_t>(s->charge.load());
        info->is_charging = s->charging.load();
        info->is_full_charged = s->full.load();
    },
    [](void* c) { return static_cast<Sources*>(c)->usb.load(); },
    [](void* c) { return static_cast<Sources*>(c)->volume.load(); },
};

// Runs the real bar in its own thread over the channels made here. A test changes a source,
// publishes the matching event through power(), volume() or wifi(), which return only once the bar
// has handled it, and then inspects the bar's widgets under the lock.
class StatusBars : public gui_world::GuiWorld {
protected:
    void SetUp() override {
        GuiWorld::SetUp();
        // The channels must exist before the thread starts, because body() hands them to the bar
        // as it builds it.
        power_events = kivo_pubsub_alloc();
        audio_events = kivo_pubsub_alloc();
        wifi_state = kivo_state_alloc(1);
        thread = kivo_thread_alloc_ex("StatusBarSrv", 8192, body, this);
        kivo_thread_start(thread);
        // The pointer is stored only after the bar is built, so a non-null value means settle()
        // can use its queue.
        ASSERT_TRUE(kivo_test::wait_until([this] { return status_bar.load() != nullptr; }));
        settle();
    }
    void TearDown() override {
        // The thread has to end first: body() frees the bar on the way out, and the bar still uses
        // the channels and the displays that are taken down below.
        kivo_thread_signal(thread, KivoSignalExit, nullptr);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        kivo_state_free(wifi_state);
        kivo_pubsub_free(power_events);
        kivo_pubsub_free(audio_events);
        GuiWorld::TearDown();
    }
    static int32_t body(void* context) {
        auto* self = static_cast<StatusBars*>(context);
        StatusBarConfig config = {&self->gui, self->power_events, self->audio_events, self->wifi_state,
                                  &test_sources, &self->sources};
        StatusBar* s = status_bar_alloc_ex(&config);
        // Published before the loop runs. An event queued in between waits until the loop takes
        // it.
        self->status_bar = s;
        kivo_event_loop_run(s->event_loop);
        status_bar_free(s);
        return 0;
    }
    /* An event the bar drops, through its queue: once taken and the thread
     * waits again, everything raised before has been handled. */
    void settle() {
        StatusBar* s = status_bar.load();
        StatusBarEvent nothing = {};
        nothing.type = StatusBarEventTypeMax;
        ASSERT_EQ(kivo_message_queue_put(s->event_queue, &nothing, KivoWaitForever), KivoStatusOk);
        ASSERT_TRUE(kivo_test::wait_until([s] { return kivo_message_queue_get_count(s->event_queue) == 0; }));
        // An empty queue shows only that the last event was taken, not that its handling is over,
        // so the thread must also be seen waiting. A failed assertion here leaves only settle(),
        // and the calling test goes on.
        ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    }
    // The event carries just its type, so the sources must be set before the call for the bar to
    // read the new values.
    void power(PowerEventType type) {
        PowerEvent event = {static_cast<uint8_t>(type)};
        kivo_pubsub_publish(power_events, &event);
        settle();
    }
    void volume(float value) {
        // Stored before the event goes out, since the bar fetches the volume when it handles the
        // event.
        sources.volume = value;
        AudioEvent event = {AudioEventVolumeUpdate};
        kivo_pubsub_publish(audio_events, &event);
        settle();
    }
    void wifi(uint8_t state) {
        kivo_state_set(wifi_state, &state);
        settle();
    }
    /* Lays the column out (with the lock) and hands back an indicator's area. */
    lv_area_t area(Widget* widget) {
        lv_lock();
        // The toolkit lays out lazily, so without this the coordinates could be those from before
        // an indicator was shown or hidden.
        lv_obj_update_layout(obj(flex_layout_get_base(status_bar.load()->column)));
        lv_area_t a;
        lv_obj_get_coords(obj(widget), &a);
        lv_unlock();
        return a;
    }
    // Looks at the object's own flag only: a child of a hidden parent still counts as shown.
    bool hidden(lv_obj_t* o) {
        lv_lock();
        bool h = lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN);
        lv_unlock();
        return h;
    }

    Sources sources;
    KivoPubSub* power_events = nullptr;
    KivoPubSub* audio_events = nullptr;
    KivoState* wifi_state = nullptr;
    KivoThread* thread = nullptr;
    std::atomic<StatusBar*> status_bar{nullptr};
};

TEST_F(StatusBars, WifiIndicatorFollowsTheStateAndTakesNoRoomWhileUnknown) {
    StatusBar* s = status_bar.load();
    Widget* wifi_base = wifi_status_indicator_get_base(s->wifi_status_indicator);
    Widget* audio_base = audio_status_indicator_get_base(s->audio_status_indicator);
    lv_obj_t* wifi_image = lv_obj_get_child(obj(wifi_base), 0);
    // Unknown at start: hidden, so the sound icon follows the Bluetooth one (always shown) directly.
    EXPECT_TRUE(hidden(obj(wifi_base)));
    EXPECT_FALSE(hidden(obj(ble_status_indicator_get_base(s->ble_status_indicator))));
    // Row 13: the 2 above the Bluetooth icon, its height of 8 and the spacing of 3.
    EXPECT_EQ(area(audio_base).y1, 2 + 8 + 3);

    struct Case {
        uint8_t state;
        const char* image; /* none: hidden */
    };
    // The repeated rows check that setting the same state twice changes nothing. 42 is used by no
    // other row and must give the connecting picture, and the last row checks that an indicator
    // once shown hides again.
    const Case cases[] = {
        {WifiStateDisconnected, "wifi_disconnected_8x8.bin"},
        {WifiStateDisconnected, "wifi_disconnected_8x8.bin"},
        {WifiStateConnecting, "wifi_connecting_8x8.bin"},
        {WifiStateConnected, "wifi_8x8.bin"},
        {WifiStateConnected, "wifi_8x8.bin"},
        {WifiStateDisconnecting, "wifi_connecting_8x8.bin"},
        {WifiStateReconnecting, "wifi_connecting_8x8.bin"},
        {42, "wifi_connecting_8x8.bin"},
        {WifiStateUnknown, nullptr},
    };
    for(const Case& c : cases) {
        wifi(c.state);
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(hidden(obj(wifi_base)), c.image == nullptr);
        if(c.image) {
            lv_lock();
            EXPECT_EQ(image_src(wifi_image), std::string(STATUS_BAR_IMAGES) + c.image);
            lv_unlock();
            // Shown, it pushes the sound icon down by its height and the spacing.
            EXPECT_EQ(area(audio_base).y1, 2 + 8 + 3 + 8 + 3);
        } else {
            EXPECT_EQ(area(audio_base).y1, 2 + 8 + 3);
        }
    }
}

TEST_F(StatusBars, BatteryShowsChargeChargingAndFull) {
    StatusBar* s = status_bar.load();
    Widget* battery = battery_status_indicator_get_base(s->battery_status_indicator);
    // The children are found by their position, so reordering them inside the indicator breaks
    // these lookups.
    lv_obj_t* outline = lv_obj_get_child(obj(battery), 0);
    lv_obj_t* bar = lv_obj_get_child(outline, 0);
    lv_obj_t* charging = lv_obj_get_child(bar, 0);
    lv_obj_t* error = lv_obj_get_child(bar, 1);
    lv_obj_t* label = lv_obj_get_child(obj(battery), 1);
    // Joins the label and the bar's value, as in "57/57", so that one comparison catches either of
    // them lagging behind.
    auto shown = [&] {
        lv_lock();
        std::string text = lv_label_get_text(label);
        text += "/" + std::to_string(lv_bar_get_value(bar));
        lv_unlock();
        return text;
    };
    EXPECT_EQ(shown(), "50/50");
    EXPECT_TRUE(hidden(charging));
    EXPECT_TRUE(hidden(error));

    struct Case {
        int charge;
        bool full;
        bool charging;
        const char* text;
    };
    const Case cases[] = {
        {57, false, true, "57/57"},
        {0, false, false, "0/0"},
        // A full battery is 100 whatever the estimate says.
        {93, true, true, "100/100"},
        {100, false, false, "100/100"},
    };
    for(const Case& c : cases) {
        sources.charge = c.charge;
        sources.full = c.full;
        sources.charging = c.charging;
        // Both kinds of news are sent, so a row does not depend on which of them makes the bar
        // read which field.
        power(PowerEventChargeAmountUpdate);
        power(PowerEventChargingStateUpdate);
        EXPECT_EQ(shown(), c.text);
        EXPECT_EQ(hidden(charging), !c.charging) << c.text;
    }
    // Other power news changes nothing.
    sources.charge = 5;
    // The source now says 5, but this event must not make the bar read it, so the 100 of the last
    // row stays.
    power(PowerEventBatteryLowStart);
    EXPECT_EQ(shown(), "100/100");
}

TEST_F(StatusBars, UsbIconComesAndGoesAndTheBatteryStaysAtTheBottom) {
    StatusBar* s = status_bar.load();
    Widget* usb = usb_status_indicator_get_base(s->usb_status_indicator);
    Widget* battery = battery_status_indicator_get_base(s->battery_status_indicator);
    EXPECT_TRUE(hidden(obj(usb)));
    lv_area_t at_start = area(battery);
    // The display is 80 rows high and y2 is inclusive: the last row is 79, and the battery ends at
    // 78, one row above it.
    EXPECT_EQ(at_start.y2, 80 - 1 - 1);

    sources.usb = true;
    power(PowerEventUsbConnectionStateUpdate);
    EXPECT_FALSE(hidden(obj(usb)));
    sources.usb = false;
    power(PowerEventUsbConnectionStateUpdate);
    EXPECT_TRUE(hidden(obj(usb)));
    lv_area_t after = area(battery);
    EXPECT_EQ(after.y1, at_start.y1);
    EXPECT_EQ(after.y2, at_start.y2);
}

TEST_F(StatusBars, VolumeZeroShowsTheMutedIcon) {
    StatusBar* s = status_bar.load();
    Widget* audio = audio_status_indicator_get_base(s->audio_status_indicator);
    lv_obj_t* sound_on = lv_obj_get_child(obj(audio), 0);
    lv_obj_t* sound_off = lv_obj_get_child(obj(audio), 1);
    EXPECT_FALSE(hidden(sound_on));
    EXPECT_TRUE(hidden(sound_off));
    // A negative volume counts as muted too.
    for(float value : {0.0f, -1.0f}) {
        volume(value);
        EXPECT_TRUE(hidden(sound_on)) << value;
        EXPECT_FALSE(hidden(sound_off)) << value;
    }
    // Just above zero is already audible, so the muted icon must not come from a rounded
    // percentage.
    volume(0.01f);
    EXPECT_FALSE(hidden(sound_on));
    EXPECT_TRUE(hidden(sound_off));
}

// The states build on each other: what a step does not change is carried over into the next
// picture.
TEST_F(StatusBars, LooksInSeveralStates) {
    EXPECT_TRUE(golden("status_bar_start", *back));
    wifi(WifiStateConnected);
    sources.usb = true;
    sources.charging = true;
    sources.charge = 80;
    power(PowerEventUsbConnectionStateUpdate);
    power(PowerEventChargingStateUpdate);
    power(PowerEventChargeAmountUpdate);
    EXPECT_TRUE(golden("status_bar_connected_charging", *back));
    wifi(WifiStateReconnecting);
    sources.usb = false;
    sources.charging = false;
    // The charge is still 80 here, but the full flag makes the battery show 100.
    sources.full = true;
    power(PowerEventUsbConnectionStateUpdate);
    power(PowerEventChargingStateUpdate);
    power(PowerEventChargeAmountUpdate);
    volume(0);
    EXPECT_TRUE(golden("status_bar_reconnecting_full_muted", *back));
    wifi(WifiStateDisconnected);
    sources.full = false;
    sources.charge = 7;
    power(PowerEventChargeAmountUpdate);
    lv_lock();
    // Set directly because none of the fixture's channels carries the error state; the call comes
    // from the test's thread and so needs the lock.
    battery_status_indicator_set_error_state(status_bar.load()->battery_status_indicator, true);
    lv_unlock();
    EXPECT_TRUE(golden("status_bar_disconnected_battery_error", *back));
}

} // namespace
