/* The channel-1 messages byte for byte, and the shared types' sizes. */
#include <wifi.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Pins the memory layout of the structs that travel as raw bytes between the service and the
// radio, so a changed field, order or padding fails here before it garbles a message. One test
// compares sizes and offsets with literal numbers. The other two go through real bytes: one dumps
// a filled request with bytes_of, the other copies hand-built wire bytes into a WifiResponse and
// reads its fields. The tests share no state and need no running service.
template <typename T>
std::vector<uint8_t> bytes_of(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(p, p + sizeof(T));
}

TEST(WifiLayout, SizesAndOffsets) {
    struct Field {
        const char* name;
        size_t actual;
        size_t expected;
    };
    // The numbers follow from one another: a 1-byte type and a 34-byte ssid put the passphrase at
    // 35, and its 64 bytes put security_mode at 99. Likewise 28 scan entries of 36 bytes put the
    // count at 1008.
    const Field fields[] = {
        {"sizeof WifiRequest", sizeof(WifiRequest), 100},
        {"WifiRequest.ssid", offsetof(WifiRequest, ssid), 1},
        {"WifiRequest.passphrase", offsetof(WifiRequest, passphrase), 35},
        {"WifiRequest.security_mode", offsetof(WifiRequest, security_mode), 99},
        {"sizeof WifiResponse", sizeof(WifiResponse), 1016},
        {"WifiResponse.status", offsetof(WifiResponse, status), 1},
        {"WifiResponse.body", offsetof(WifiResponse, body), 4},
        {"sizeof WifiScanResult", sizeof(WifiScanResult), 36},
        {"WifiScanResult.security_mode", offsetof(WifiScanResult, security_mode), 34},
        {"WifiScanResult.rssi", offsetof(WifiScanResult, rssi), 35},
        {"WifiScanResults.count", offsetof(WifiScanResults, count), 1008},
        {"sizeof WifiBackendInfo", sizeof(WifiBackendInfo), 16},
        {"WifiBackendInfo.bssid", offsetof(WifiBackendInfo, bssid), 1},
        {"WifiBackendInfo.rssi", offsetof(WifiBackendInfo, rssi), 8},
        {"WifiBackendInfo.channel", offsetof(WifiBackendInfo, channel), 12},
        {"sizeof WifiInfo", sizeof(WifiInfo), 116},
        {"sizeof WifiCredentials", sizeof(WifiCredentials), 99},
    };
    for(const Field& f : fields) EXPECT_EQ(f.actual, f.expected) << f.name;
}

TEST(WifiLayout, ConnectRequestBytes) {
    // Zeroed first because all 100 bytes are compared, while strcpy writes just the text and its
    // terminator.
    WifiRequest request = {};
    request.type = WifiRequestTypeConnect;
    strcpy(request.ssid, "Net");
    strcpy(request.passphrase, "pw");
    request.security_mode = WifiSecurityModeWpa2;
    std::vector<uint8_t> expected(100, 0);
    // Plain numbers instead of the enum names, so renumbering an enum also fails the test.
    expected[0] = 2;
    expected[1] = 'N';
    expected[2] = 'e';
    expected[3] = 't';
    expected[35] = 'p';
    expected[36] = 'w';
    expected[99] = 2;
    EXPECT_EQ(bytes_of(request), expected);
}

TEST(WifiLayout, ResponsesReadFromWireBytes) {
    // Init: the MAC address at the body.
    std::vector<uint8_t> wire(1016, 0);
    wire[0] = WifiRequestTypeInit;
    const uint8_t mac[6] = {0x02, 0x17, 0x91, 0x7A, 0x00, 0x01};
    memcpy(&wire[4], mac, 6);
    WifiResponse response;
    // Copied instead of cast, as the vector's bytes are not a WifiResponse object. The copy needs
    // sizeof(response) to be no more than the 1016 bytes of wire.
    memcpy(&response, wire.data(), sizeof(response));
    EXPECT_EQ(memcmp(response.hw_address, mac, 6), 0);

    // Scan: entry 1 and the count at body offset 1008.
    std::fill(wire.begin(), wire.end(), 0);
    wire[0] = WifiRequestTypeScan;
    wire[1] = WifiStatusOk;
    // Entry 1 instead of entry 0 also checks the 36-byte stride: it starts at 4 + 36 = 40, its
    // security mode is at 74 and its rssi at 75.
    memcpy(&wire[4 + 36], "Second", 6);
    wire[4 + 36 + 34] = WifiSecurityModeWpa3;
    wire[4 + 36 + 35] = 0xC4; // -60 as the radio sends it
    wire[4 + 1008] = 2;
    memcpy(&response, wire.data(), sizeof(response));
    EXPECT_STREQ(response.scan.results[1].ssid, "Second");
    EXPECT_EQ(response.scan.results[1].security_mode, WifiSecurityModeWpa3);
    // 0xC4 is 196 unsigned; the cast to a signed byte gives 196 - 256 = -60.
    EXPECT_EQ(static_cast<int8_t>(response.scan.results[1].rssi), -60);
    EXPECT_EQ(response.scan.count, 2);

    // Backend report: state, BSSID, little-endian rssi and channel.
    std::fill(wire.begin(), wire.end(), 0);
    const uint8_t report[16] = {4, 0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 0, 0xC4, 0xFF, 0xFF, 0xFF};
    memcpy(wire.data(), report, 4);
    // Here rssi is four bytes wide: C4 FF FF FF, lowest byte first, is 0xFFFFFFC4, which is -60 as
    // a signed number and needs no cast.
    const uint8_t body[16] = {2, 1, 2, 3, 4, 5, 6, 0, 0xC4, 0xFF, 0xFF, 0xFF, 11, 0, 0, 0};
    memcpy(&wire[4], body, 16);
    memcpy(&response, wire.data(), sizeof(response));
    EXPECT_EQ(response.type, WifiRequestTypeBackendInfo);
    EXPECT_EQ(response.backend_info.state, WifiBackendStateReconnecting);
    EXPECT_EQ(response.backend_info.bssid[5], 6);
    EXPECT_EQ(response.backend_info.rssi, -60);
    EXPECT_EQ(response.backend_info.channel, 11);
}

} // namespace
