// Smart home settings over stand-in Matter and Wi-Fi services, on the test clock.
#include "settings_fixture.h"

#include <helpers/wifi_poller_i.h>
#include <matter_settings_i.h>
#include <settings_menu.h>

using namespace settings_test;

namespace {
// The desktop call expected when the application is left. Comparing the whole list with it also
// proves that leaving happened exactly once.
const std::vector<std::pair<std::string, std::string>> left_to_menu = {{"settings_menu", "matter_settings"}};
}

class MatterSettingsTest : public SettingsWorld {
protected:
    // Retries until the text appears or wait_until gives up. Needed after the clock is advanced,
    // because the poller reacts on its own thread and a single look could come too early.
    bool eventually_shows(GuiDisplayId display, const std::string& text) {
        return kivo_test::wait_until([&] { return shows(display, text); });
    }
    // Publishes one event and lets the application handle it, so the caller can check the screen
    // on the next line.
    void commission(MatterCommissioningStatus status) {
        publish_commissioning(status);
        settle();
    }
};

TEST_F(MatterSettingsTest, WithoutPairingOrWifiAsksForWifiThenShowsTheCodes) {
    start("matter_settings", matter_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connect to Wi-Fi\nto pair the device"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connect Plumo\nto Wi-Fi via PC\nor VORN App"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " SMART HOME "));
    EXPECT_TRUE(golden("matter_connect_wifi_front", *front));
    EXPECT_TRUE(golden("matter_connect_wifi_back", *back));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.commissioning_windows, 0);
    }
    // The poller looks again every 2 s.
    set_wifi(WifiStateConnected, "HomeNet");
    clock.advance(WIFI_POLLER_PERIOD_MS);
    ASSERT_TRUE(eventually_shows(GuiDisplayIdBack, "11403421099"));
    // The wait above ends as soon as the code is on the back screen; settling lets the rest of the
    // drawing finish before both screens are compared with their pictures.
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Manual code"));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Look at back\nscreen"));
    EXPECT_TRUE(golden("matter_pairing_front", *front));
    EXPECT_TRUE(golden("matter_pairing_back", *back));
    // Nothing paired: Back on the codes goes back to the settings menu.
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), left_to_menu);
}

// One existing pairing is enough to open on the main menu instead of the codes, even with Wi-Fi
// connected. Back then goes up one level at a time.
TEST_F(MatterSettingsTest, WithPairingsBackFromTheCodesReturnsToTheMainMenu) {
    services.fabrics = 1;
    set_wifi(WifiStateConnected, "HomeNet");
    start("matter_settings", matter_settings_entry);
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, "Pair new controller"));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Forget all pairings"));
    EXPECT_TRUE(golden("matter_main_front", *front));
    EXPECT_TRUE(golden("matter_main_back", *back));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "11403421099"));
    EXPECT_TRUE(key(InputKeyBack));
    // The first Back must stay inside the application; only the second one, from the main menu,
    // produces the desktop call.
    EXPECT_TRUE(desktop_calls().empty());
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, "Pair new controller"));
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), left_to_menu);
}

// The events arrive while the codes are shown and replace that screen without a key press. Back is
// ignored after Started but leaves the application after Complete.
TEST_F(MatterSettingsTest, CommissioningEventsTakeOverTheScreen) {
    set_wifi(WifiStateConnected, "HomeNet");
    start("matter_settings", matter_settings_entry);
    ASSERT_TRUE(shows(GuiDisplayIdBack, "11403421099"));
    commission(MatterCommissioningStatusStarted);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connecting..."));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Might take a few minutes"));
    EXPECT_TRUE(golden("matter_commission_start_front", *front));
    EXPECT_TRUE(golden("matter_commission_start_back", *back));
    EXPECT_TRUE(key(InputKeyBack)); // held while the controller works
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connecting..."));
    EXPECT_TRUE(desktop_calls().empty());
    commission(MatterCommissioningStatusFailed);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Cannot connect"));
    EXPECT_TRUE(golden("matter_commission_fail_back", *back));
    commission(MatterCommissioningStatusNeverStarted); // event 0: nothing acts on it
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Cannot connect"));
    // Complete follows Failed with no new Started between them, and must still replace the failure
    // screen.
    commission(MatterCommissioningStatusComplete);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connected"));
    EXPECT_TRUE(golden("matter_commission_done_front", *front));
    EXPECT_TRUE(golden("matter_commission_done_back", *back));
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), left_to_menu);
}

// When the window is not confirmed, the screen keeps its "Manual code" caption but must not show a
// code.
TEST_F(MatterSettingsTest, UnconfirmedWindowLeavesTheCodesEmpty) {
    services.codes_confirmed = false;
    set_wifi(WifiStateConnected, "HomeNet");
    start("matter_settings", matter_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Manual code"));
    EXPECT_FALSE(shows(GuiDisplayIdBack, "11403421099"));
    EXPECT_TRUE(golden("matter_pairing_unconfirmed_back", *back));
}

/* Forgetting every pairing restarts the device 2.5 s later; meanwhile the GUI
 * lock is free (the test takes it to read the screen). */
TEST_F(MatterSettingsTest, ForgetAllPairingsRestartsWithTheGuiFree) {
    // With pairings present the main menu opens without Wi-Fi, which this test never connects.
    services.fabrics = 2;
    start("matter_settings", matter_settings_entry);
    // Moves off the entry selected at the start; OK without this step opens the codes, as in the
    // test with one pairing.
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(key(InputKeyOk, InputTypeShort, false));
    ASSERT_TRUE(kivo_test::wait_until([] {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.factory_resets == 1;
    }));
    ASSERT_TRUE(eventually_shows(GuiDisplayIdBack, "Restarting device..."));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Restarting device..."));
    EXPECT_TRUE(golden("matter_reboot_back", *back));
    // The application must already be waiting before the clock moves. Otherwise its delay would
    // begin after the advance, and the restart would not come at the expected tick.
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread))); // in its wait
    // Never sooner than asked: one tick more than the delay.
    clock.advance(MATTER_SETTINGS_REBOOT_DELAY_MS);
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread))); // in its wait
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.reboots, 0);
    }
    // The full delay of 2500 ms has passed without a restart; this single extra tick must bring
    // it.
    clock.advance(1);
    EXPECT_TRUE(kivo_test::wait_until([] {
        std::lock_guard<std::mutex> guard(services.mutex);
        return services.reboots == 1;
    }));
}

/* ---- the Wi-Fi poller ---- */

class WifiPollerTest : public SettingsWorld {
protected:
    // A static member, so it can be passed as a plain callback; the context carries the vector
    // that collects each reported state.
    static void on_state(void* context, uint32_t state) {
        static_cast<std::vector<uint32_t>*>(context)->push_back(state);
    }
};

// Runs the poller's real thread on the test clock. Before each advance that must wake it, the test
// waits until the thread is blocked, because time moved earlier would not count towards a wait
// that has not begun.
TEST_F(WifiPollerTest, ReportsChangesEveryTwoSecondsAndSurvivesFailedReadsAndABusyLock) {
    kivo_test::LogCapture log;
    std::vector<uint32_t> changes; // written by the poller under its lock
    WifiPoller* poller = wifi_poller_alloc();
    KivoThreadId id = kivo_thread_get_id(poller->thread);
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    wifi_poller_set_callback(poller, on_state, &changes);
    EXPECT_EQ(wifi_poller_get_state(poller), 0u);

    set_wifi(WifiStateConnected);
    // One millisecond short of the period must change nothing, and the next one must trigger the
    // read: 1999 ms, then 2000 ms.
    clock.advance(WIFI_POLLER_PERIOD_MS - 1);
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    EXPECT_EQ(wifi_poller_get_state(poller), 0u);
    clock.advance(1);
    ASSERT_TRUE(kivo_test::wait_until([&] { return wifi_poller_get_state(poller) == WifiPollerStateLinkUp; }));

    // A failed read is logged and tried again 2 s later; the state stays.
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.wifi_read_fails = true;
    }
    // Seeing the new state does not mean the thread is back in its wait, so this is checked again
    // before the clock moves.
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    clock.advance(WIFI_POLLER_PERIOD_MS);
    ASSERT_TRUE(kivo_test::wait_until([&] { return log.text().find("wifi_get_info_failed: 2") != std::string::npos; }));
    EXPECT_EQ(wifi_poller_get_state(poller), static_cast<uint32_t>(WifiPollerStateLinkUp));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        services.wifi_read_fails = false;
    }

    // The lock held past its limit: logged, tried again, no crash.
    set_wifi(WifiStateConnecting);
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    // A timeout of zero proves the lock is free at this point. From here the test holds it, so the
    // poller wakes on the next advance and blocks on the lock instead.
    ASSERT_EQ(kivo_mutex_acquire(poller->mutex, 0), KivoStatusOk);
    clock.advance(WIFI_POLLER_PERIOD_MS);
    ASSERT_TRUE(kivo_test::wait_blocked(id));
    // The poller is now blocked on the lock and not in its period wait, so this advance runs out
    // the lock's 1000 ms limit.
    clock.advance(WIFI_POLLER_LOCK_TIMEOUT_MS);
    ASSERT_TRUE(kivo_test::wait_until([&] { return log.text().find("Lock not taken within 1000 ms") != std::string::npos; }));
    kivo_mutex_release(poller->mutex);
    // The clock is not advanced again: once the lock is released, the poller's retry alone must
    // deliver the change to 0.
    ASSERT_TRUE(kivo_test::wait_until([&] { return wifi_poller_get_state(poller) == 0u; }));

    wifi_poller_free(poller);
    // Read only after the poller is freed, when its callback can no longer write to the vector.
    // Two entries mean that neither the starting 0 nor the failed read was reported as a change.
    EXPECT_EQ(changes, (std::vector<uint32_t>{WifiPollerStateLinkUp, 0}));
}

// The statement runs in a child process, so the record created there does not reach other tests.
// The poller is built by hand with only its mutex set, so no polling thread is involved, and the
// call passes a context with a null callback.
TEST(WifiPollerDeathTest, AContextWithoutACallbackIsFatal) {
    EXPECT_DEATH(
        {
            kivo_record_create(RECORD_WIFI, reinterpret_cast<void*>(1));
            auto* poller = static_cast<WifiPoller*>(kivo_malloc(sizeof(WifiPoller)));
            poller->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
            int context = 0;
            wifi_poller_set_callback(poller, nullptr, &context);
        },
        "");
}
