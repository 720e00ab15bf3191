// Wi-Fi settings over a stand-in Wi-Fi service whose state cell the test sets.
#include "settings_fixture.h"

#include <settings_menu.h>
#include <wifi_settings.h>

using namespace settings_test;

namespace {

// The first byte is the leftmost number, so the info page has to print these four as 192.168.1.20.
const uint8_t address[4] = {192, 168, 1, 20};

// Calls the app's entry point directly with a descriptor, not through start(): the entry then only
// fills in the five menu strings and returns 0. Hands back the front and back icon paths.
std::pair<std::string, std::string> icons() {
    SettingsAppDescriptor d = {
        kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc(), kivo_string_alloc()};
    EXPECT_EQ(wifi_settings_entry(&d), 0);
    EXPECT_STREQ(kivo_string_get_cstr(d.front_title), "Wi-Fi");
    // The paths are copied into std::string here because the next line frees the strings that own
    // the characters.
    std::pair<std::string, std::string> result = {kivo_string_get_cstr(d.front_icon), kivo_string_get_cstr(d.back_icon)};
    for(KivoString* s : {d.front_title, d.back_title, d.menu_extra, d.front_icon, d.back_icon}) kivo_string_free(s);
    return result;
}

} // namespace

class WifiSettingsTest : public SettingsWorld {};

// Connected and Disconnected have icon pairs of their own; the other three states share the error
// pair. The entry is asked afresh for each state, so the icons must come from the state at the
// time of the call.
TEST_F(WifiSettingsTest, MenuIconsFollowTheWifiState) {
    const struct {
        uint8_t state;
        const char* front;
        const char* back;
    } cases[] = {
        {WifiStateConnected, "wifi_front_ok_8x8", "wifi_back_ok_12x12"},
        {WifiStateDisconnected, "wifi_front_gray_8x8", "wifi_back_12x12"},
        {WifiStateConnecting, "wifi_front_error_8x8", "wifi_back_error_12x12"},
        {WifiStateUnknown, "wifi_front_error_8x8", "wifi_back_error_12x12"},
        {WifiStateReconnecting, "wifi_front_error_8x8", "wifi_back_error_12x12"},
    };
    for(const auto& c : cases) {
        // The state is a uint8_t, which a stream would print as a character; as an int a failure
        // names its number.
        SCOPED_TRACE(int(c.state));
        set_wifi(c.state);
        auto [front_icon, back_icon] = icons();
        EXPECT_EQ(front_icon, std::string("/ext/apps_assets/wifi_settings/images/") + c.front + ".bin");
        EXPECT_EQ(back_icon, std::string("/ext/apps_assets/wifi_settings/images/") + c.back + ".bin");
    }
}

// A known network name is not enough to show it: while connecting, both displays say "Offline".
// The same running app must then follow the change to Connected without being reopened.
TEST_F(WifiSettingsTest, ConnectingShowsOfflineAndConnectedShowsTheNetwork) {
    set_wifi(WifiStateConnecting, "HomeNet");
    start("wifi_settings", wifi_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Offline"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Offline"));
    EXPECT_TRUE(shows_part(GuiDisplayIdBack, " Wi-Fi "));
    EXPECT_TRUE(golden("wifi_state_offline_front", *front));
    EXPECT_TRUE(golden("wifi_state_offline_back", *back));
    set_wifi(WifiStateConnected, "HomeNet", address);
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connected"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "HomeNet"));
    EXPECT_TRUE(golden("wifi_state_connected_front", *front));
    EXPECT_TRUE(golden("wifi_state_connected_back", *back));
    EXPECT_TRUE(key(InputKeyBack));
    // The whole list is compared, so a missing call and a second one both fail.
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{{"settings_menu", "wifi_settings"}}));
}

// Walks one session from the menu to the address page, changes the connection three times under
// that open page, then goes back and forgets the network.
TEST_F(WifiSettingsTest, MenuShowsTheAddressAndForgettingLeavesToTheMenu) {
    set_wifi(WifiStateConnected, "HomeNet", address);
    start("wifi_settings", wifi_settings_entry);
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "View IP address"));
    EXPECT_TRUE(golden("wifi_menu_back", *back));
    EXPECT_TRUE(key(InputKeyOk));
    EXPECT_TRUE(shows(GuiDisplayIdFront, "192.168.1.20"));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "192.168.1.20"));
    EXPECT_TRUE(golden("wifi_info_front", *front));
    EXPECT_TRUE(golden("wifi_info_back", *back));
    // Connected with no IPv4 address and the last argument true: the page names the protocol in
    // place of an address.
    set_wifi(WifiStateConnected, "HomeNet", nullptr, true);
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "IP v6"));
    // With neither kind of address the page stays open and reads "none".
    set_wifi(WifiStateConnecting, "HomeNet");
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "none"));
    // The connection is restored before leaving the page, so the forget path below starts from a
    // connected network.
    set_wifi(WifiStateConnected, "HomeNet", address);
    settle();
    // Back to the menu, on to "Forget network", the dialog; Cancel returns to the menu.
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Forget network"));
    EXPECT_TRUE(key(InputKeyUp));
    EXPECT_TRUE(key(InputKeyOk));
    // Only the question mark tells the dialog's text from the menu entry's.
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Forget network?"));
    EXPECT_TRUE(golden("wifi_forget_front", *front));
    EXPECT_TRUE(golden("wifi_forget_back", *back));
    // Opening the dialog must not leave the app yet; that takes the second Ok.
    EXPECT_TRUE(desktop_calls().empty());
    EXPECT_TRUE(key(InputKeyOk));
    {
        std::lock_guard<std::mutex> guard(services.mutex);
        EXPECT_EQ(services.wifi_disconnects, 1);
    }
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{{"settings_menu", "wifi_settings"}}));
    // The first run has to be over before start() opens the app a second time.
    EXPECT_TRUE(ends());
    // Reopened once the service reports Disconnected: the not-connected screen.
    start("wifi_settings", wifi_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdFront, "Connect Wi-Fi via\nPC or VORN App"));
}

// No state is set before the start, so the app opens on the not-connected screen. Its back text
// sits on the system layer, above the app's own screen, which is why these checks name the layer.
TEST_F(WifiSettingsTest, NotConfiguredCoversTheBackAndGivesWayWhenConnected) {
    start("wifi_settings", wifi_settings_entry);
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connect to  Wi-Fi via PC or VORN App", GuiLayerIdSystem));
    EXPECT_TRUE(golden("wifi_not_connected_front", *front));
    EXPECT_TRUE(golden("wifi_not_connected_back", *back));
    // Connecting gives "Offline" when the app starts in it, but reached from the not-connected
    // screen it must leave that screen in place. Only Connected takes it away.
    set_wifi(WifiStateConnecting);
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connect to  Wi-Fi via PC or VORN App", GuiLayerIdSystem));
    set_wifi(WifiStateConnected, "HomeNet", address);
    settle();
    EXPECT_FALSE(shows(GuiDisplayIdBack, "Connect to  Wi-Fi via PC or VORN App", GuiLayerIdSystem));
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connected"));
    // Forgotten elsewhere: back to the not-connected screen.
    set_wifi(WifiStateDisconnected);
    settle();
    EXPECT_TRUE(shows(GuiDisplayIdBack, "Connect to  Wi-Fi via PC or VORN App", GuiLayerIdSystem));
    EXPECT_TRUE(key(InputKeyBack));
    EXPECT_EQ(desktop_calls(), (std::vector<std::pair<std::string, std::string>>{{"settings_menu", "wifi_settings"}}));
    EXPECT_TRUE(ends());
    // LVGL is not thread-safe, so the object tree is read under its lock. No children left on the
    // system layer means the app removed its cover when it ended.
    lv_lock();
    EXPECT_EQ(lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(root(GuiLayerIdSystem, GuiDisplayIdBack))), 0u);
    lv_unlock();
}
