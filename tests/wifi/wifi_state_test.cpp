/* The Wi-Fi state machine: every move of the transition table with its
 * effect on the stored info, every refused move, and the request check. */
#include "kivo_test.h"

#include <wifi_i.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both transition tests walk the full square of this list: 6 x 6 = 36 pairs, of which 10 are
// allowed and 26 must die. A new state has to be added here, or no pair with it is tried.
constexpr WifiState kStates[] = {WifiStateUnknown,
                                 WifiStateDisconnected,
                                 WifiStateConnected,
                                 WifiStateConnecting,
                                 WifiStateDisconnecting,
                                 WifiStateReconnecting};

/* The moves that occur; any other stops the system. */
bool allowed(WifiState from, WifiState to) {
    // The pairs are directed: Unknown to Disconnected is listed, its reverse is not. No state is
    // paired with itself, so staying put counts as a refused move.
    static const std::pair<WifiState, WifiState> moves[] = {
        {WifiStateUnknown, WifiStateDisconnected},
        {WifiStateDisconnected, WifiStateConnecting},
        {WifiStateConnecting, WifiStateConnected},
        {WifiStateConnecting, WifiStateDisconnected},
        {WifiStateConnected, WifiStateDisconnecting},
        {WifiStateConnected, WifiStateReconnecting},
        {WifiStateDisconnecting, WifiStateDisconnected},
        {WifiStateReconnecting, WifiStateDisconnected},
        {WifiStateReconnecting, WifiStateConnected},
        {WifiStateReconnecting, WifiStateDisconnecting},
    };
    for(const auto& move : moves)
        if(move.first == from && move.second == to) return true;
    return false;
}

/* A stored info that every move could change. */
WifiInfo filled(WifiState state) {
    // Fields not set below start at zero, so two results of this function differ only in state;
    // the memcmp in the allowed-moves test relies on that.
    WifiInfo info = {};
    strcpy(info.ssid, "Before");
    info.bssid[0] = 0xAA;
    info.rssi = -20;
    info.channel = 11;
    info.security_mode = WifiSecurityModeWep;
    info.ip_config.ip4.address.bytes[0] = 192;
    info.state = static_cast<uint8_t>(state);
    return info;
}

class WifiStateTest : public ::testing::Test {
protected:
    // The moves touch only the state cell.
    void SetUp() override {
        // Zeroed memory leaves the other members of Wifi at zero, since only the state cell is set
        // up here.
        wifi_ = static_cast<Wifi*>(calloc(1, sizeof(Wifi)));
        wifi_->state = kivo_state_alloc(sizeof(WifiInfo));
    }
    void TearDown() override {
        // The cell goes first because its pointer lives inside the block freed next.
        kivo_state_free(wifi_->state);
        free(wifi_);
    }

    // Plants a filled info in the starting state, makes the move and returns what the cell then
    // holds. Credentials and IP config are passed on every move, with values unlike those in
    // filled, so a move that wrongly copies them shows up in the result.
    WifiInfo move(WifiState from, WifiState to) {
        WifiInfo info = filled(from);
        kivo_state_set(wifi_->state, &info);
        WifiCredentials credentials = {};
        strcpy(credentials.ssid, "0123456789012345678901234567890123456789"); // longer than the field
        credentials.security_mode = WifiSecurityModeWpa3;
        WifiIpConfig config = {};
        config.mgmt = WifiIpManagementDynamic;
        config.ip4.address.bytes[0] = 10;
        config.ip4.address.bytes[3] = 15;
        wifi_state_move(wifi_, to, &credentials, &config);
        kivo_state_get(wifi_->state, &info);
        return info;
    }

    Wifi* wifi_ = nullptr;
};

TEST_F(WifiStateTest, AllowedMovesAndTheirEffectOnTheInfo) {
    for(WifiState from : kStates) {
        for(WifiState to : kStates) {
            if(!allowed(from, to)) continue;
            SCOPED_TRACE(std::string(wifi_state_name(from)) + " -> " + wifi_state_name(to));
            WifiInfo after = move(from, to);
            EXPECT_EQ(after.state, to);
            // Three moves clear the info: to Disconnected from Unknown, Disconnecting or
            // Reconnecting. Connecting to Disconnected is left out and falls to the last branch,
            // which expects everything but the state unchanged.
            bool cleared = to == WifiStateDisconnected && from != WifiStateConnecting;
            if(cleared) {
                EXPECT_STREQ(after.ssid, "");
                EXPECT_EQ(after.rssi, WIFI_RSSI_UNKNOWN);
                EXPECT_EQ(after.bssid[0], 0);
                EXPECT_EQ(after.ip_config.ip4.address.bytes[0], 0);
            } else if(to == WifiStateConnecting) {
                // Of the 40 digits passed in, the first 33 must survive, ending in "012", with a
                // terminator after them.
                EXPECT_EQ(std::string(after.ssid), std::string("0123456789012345678901234567890123456789", 33));
                EXPECT_EQ(after.security_mode, WifiSecurityModeWpa3);
                EXPECT_EQ(after.rssi, -20);
            } else if(to == WifiStateConnected) {
                // The last address byte is 0 in filled and 15 in the config, so 15 proves the
                // copy. The SSID staying "Before" shows that the credentials are ignored here.
                EXPECT_EQ(after.ip_config.ip4.address.bytes[3], 15);
                EXPECT_EQ(after.ip_config.mgmt, WifiIpManagementDynamic);
                EXPECT_STREQ(after.ssid, "Before");
            } else {
                // Kept as it was (a failed attempt's SSID stays visible).
                WifiInfo expected = filled(to);
                // Compares the whole struct, so a change to any field fails, even one not named in
                // this test.
                EXPECT_EQ(memcmp(&after, &expected, sizeof(after)), 0);
            }
        }
    }
}

using WifiStateDeathTest = WifiStateTest;

// Each EXPECT_DEATH runs its move in a child process, so the loop goes on after a stop and the
// fixture's cell is unchanged in the parent.
TEST_F(WifiStateDeathTest, EveryOtherMoveStopsTheSystem) {
    for(WifiState from : kStates) {
        for(WifiState to : kStates) {
            if(allowed(from, to)) continue;
            SCOPED_TRACE(std::string(wifi_state_name(from)) + " -> " + wifi_state_name(to));
            std::string message = std::string("Invalid transition from ") + wifi_state_name(from);
            EXPECT_DEATH(move(from, to), message);
        }
    }
    // Values outside the enum, first as the stored state and then as the target, must stop with
    // their own message instead of the transition one.
    EXPECT_DEATH(move(static_cast<WifiState>(9), WifiStateDisconnected), "Invalid WifiState value");
    EXPECT_DEATH(move(WifiStateDisconnected, static_cast<WifiState>(6)), "Invalid WifiState value");
}

TEST(WifiRequestCheck, WhichRequestIsAllowedInWhichState) {
    struct Row {
        // The status expected in every state whose flag is false; where the flag is true,
        // WifiStatusOk is expected.
        WifiRequestType request;
        WifiStatus refused;
        bool allowed[6]; // by WifiState value
    };
    const Row rows[] = {
        {WifiRequestTypeInit, WifiStatusError, {true, false, false, false, false, false}},
        {WifiRequestTypeScan, WifiStatusScanNotPossible, {false, true, false, false, false, false}},
        {WifiRequestTypeConnect, WifiStatusAlreadyConnected, {false, true, false, false, false, false}},
        {WifiRequestTypeDisconnect, WifiStatusAlreadyDisconnected, {false, false, true, false, false, true}},
        {WifiRequestTypeBackendInfo, WifiStatusError, {false, false, true, false, false, true}},
    };
    for(const Row& row : rows) {
        for(WifiState state : kStates) {
            SCOPED_TRACE(std::to_string(row.request) + " in " + wifi_state_name(state));
            // The flag is picked by the enum's value, not by the position in kStates, so
            // renumbering WifiState means reordering the columns. Scan, for example, is true only
            // at index 1, and the other five states expect WifiStatusScanNotPossible.
            EXPECT_EQ(wifi_state_check_request(row.request, state), row.allowed[state] ? WifiStatusOk : row.refused);
        }
    }
}

} // namespace
