/* The USB network's settings file, through the storage service. */
#include <usb_network_settings.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>
#include <storage_test_env.h>

#include <optional>
#include <string>

namespace {

std::string quad(const uint8_t* a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// One storage service lives as long as one test. load() runs the loader against a file placed in
// that storage, and expect() reads the result back through the getters, so it must follow a load.
class UsbNetworkSettingsTest : public ::testing::Test {
protected:
    storage_test::StorageService storage;

    /* Loads with the file as given (none when empty optional) and returns the log. */
    std::string load(const std::optional<std::string>& file) {
        auto path = storage.ext() / "data" / "settings" / "usb_network_settings.json";
        // With nullopt nothing is written, so a file left by an earlier call would be read;
        // callers remove it first. An empty string instead stands for a file of zero bytes.
        if(file) storage_test::host_write(path, *file);
        // The level outlives this call, so it is saved and put back; debug keeps the loader's
        // messages from being filtered out of the capture.
        KivoLogLevel level = kivo_log_get_level();
        kivo_log_set_level(KivoLogLevelDebug);
        kivo_test::LogCapture log;
        kivo_test::run_in_thread([] {
            usb_network_settings_load();
            return 0;
        });
        kivo_log_set_level(level);
        return log.text();
    }

    void expect(const char* hostname, const char* ip, const char* mask) {
        EXPECT_STREQ(usb_network_settings_get_hostname(), hostname);
        UsbNetworkAddress address;
        usb_network_settings_get_address(&address);
        EXPECT_EQ(quad(address.ip), ip);
        EXPECT_EQ(quad(address.netmask), mask);
        EXPECT_EQ(quad(address.gateway), "0.0.0.0");
    }
};

TEST_F(UsbNetworkSettingsTest, FileTable) {
    const char* warnings[] = {"Settings file size is 0", "Failed to read settings file", "Failed to parse settings file"};
    struct Case {
        const char* what;
        std::optional<std::string> file;
        const char* warning; // null: none of the warnings
        const char* hostname;
        const char* ip;
        const char* mask;
    } cases[] = {
        {"missing", std::nullopt, nullptr, "plumo", "10.0.4.20", "255.255.255.0"},
        {"empty", std::string(), "Settings file size is 0", "plumo", "10.0.4.20", "255.255.255.0"},
        {"invalid JSON", std::string("{\"ip\": "), "Failed to parse settings file", "plumo", "10.0.4.20", "255.255.255.0"},
        {"not an object", std::string("[1,2]"), "Failed to parse settings file", "plumo", "10.0.4.20", "255.255.255.0"},
        {"only hostname", std::string("{\"hostname\":\"desk\"}"), nullptr, "desk", "10.0.4.20", "255.255.255.0"},
        {"all keys", std::string(R"({"hostname":"d2","ip":"10.0.4.22","netmask":"255.255.0.0","gateway":"1.2.3.4"})"),
         nullptr, "d2", "10.0.4.22", "255.255.0.0"},
        {"invalid addresses keep defaults", std::string(R"({"ip":"10.0.4.256","netmask":"255.255.255"})"), nullptr,
         "plumo", "10.0.4.20", "255.255.255.0"},
        {"addresses of the wrong type", std::string(R"({"ip":10,"netmask":null,"hostname":7})"), nullptr, "plumo",
         "10.0.4.20", "255.255.255.0"},
        {"empty hostname", std::string(R"({"hostname":""})"), nullptr, "plumo", "10.0.4.20", "255.255.255.0"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(storage.ext() / "data" / "settings" / "usb_network_settings.json");
        std::string log = load(c.file);
        for(const char* warning : warnings) {
            // A null warning ends the expression before a std::string is built from it, and then
            // none of the three texts may appear. For the empty file the first must be found and
            // the other two must not.
            bool expected = c.warning && std::string(c.warning) == warning;
            EXPECT_EQ(log.find(warning) != std::string::npos, expected) << warning << "\n" << log;
        }
        if(c.warning) {
            EXPECT_NE(log.find("[UsbNetCfg]"), std::string::npos);
        }
        expect(c.hostname, c.ip, c.mask);
        EXPECT_NE(log.find(std::string("Hostname: ") + c.hostname), std::string::npos);
        EXPECT_NE(log.find(std::string("IP: ") + c.ip), std::string::npos);
        EXPECT_NE(log.find(std::string("Netmask: ") + c.mask), std::string::npos);
    }
}

// Leading zeros pass up to three digits in a part: 010 is accepted, 0004 is not.
TEST(UsbNetworkAddressText, DottedQuads) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"10.0.4.20", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"010.0.4.20", true},
        {"256.0.0.1", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"1.2.3.4 ", false}, {" 1.2.3.4", false},
        {"1..3.4", false}, {"-1.2.3.4", false}, {"+1.2.3.4", false}, {"1.2.3.0004", false}, {"", false},
        {"a.b.c.d", false},
    };
    for(const Case& c : cases) {
        // No rejected text starts with 9, so a parser that stored parts while reading would leave
        // 1 in out[0] for "1.2.3". The surviving 9 shows that the first byte is not written on
        // failure.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(usb_network_parse_ipv4(c.text, out), c.ok) << c.text;
        if(!c.ok) {
            EXPECT_EQ(out[0], 9) << c.text;
        }
    }
}

TEST(UsbNetworkMac, InterfaceInvertsBitZeroOfTheLastByte) {
    uint8_t own[6];
    usb_network_settings_get_interface_mac_address(own);
    const uint8_t* usb = usb_network_settings_get_mac_address();
    for(int i = 0; i < 5; i++) EXPECT_EQ(own[i], usb[i]);
    // XOR with 1 turns 0x02 into 0x03 and 0x03 into 0x02, so the two ends of the link differ in
    // exactly one bit.
    EXPECT_EQ(own[5], usb[5] ^ 1);
}

} // namespace
