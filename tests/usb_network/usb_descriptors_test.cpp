/* The USB descriptors and vendor requests, byte for byte. */
#include <usb_network_descriptors.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer is filled by the call in the size argument, which has finished before this body
// copies it. Comparing vectors then checks length and contents in one step.
Bytes bytes(const uint8_t* data, size_t size) {
    return Bytes(data, data + size);
}

// The flags are the speed the bus runs at and whether the other speed is described instead. So
// (false, true) asks a full speed device for its high speed layout, marked type 7.
Bytes configuration(bool high_speed, bool other_speed) {
    uint8_t out[USB_NETWORK_CONFIGURATION_SIZE];
    return bytes(out, usb_network_configuration_descriptor(out, high_speed, other_speed));
}

// Builds the expected string descriptor: a length byte of 2 + 2n, type 3, then each character as
// its low byte and a zero. "Network Interface" has 17 characters and gives length 36. This holds
// for ASCII text of up to 126 characters, beyond which the length no longer fits its byte.
Bytes utf16(const std::string& text) {
    Bytes out = {uint8_t(2 + 2 * text.size()), 3};
    for(char c : text) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

// The fixed UID and MAC mix small bytes with hex letters, so the string test sees whether leading
// zeros and letter case are kept: the UID is expected in lower case, the MAC in upper case.
UsbNetworkIdentity identity(const char* hostname = "plumo") {
    const uint8_t uid[KIVO_HAL_UID_SIZE] = {0x00, 0x3A, 0x00, 0x21, 0x51, 0x4B, 0x50, 0x11, 0x20, 0x36, 0x37, 0xAB};
    const uint8_t mac[KIVO_HAL_USB_MAC_SIZE] = {0x02, 0x50, 0x4c, 0xab, 0xcd, 0xef};
    UsbNetworkIdentity id;
    usb_network_identity_fill(&id, uid, mac, hostname);
    return id;
}

// The configuration at full speed, written out field by field.
const Bytes full_speed_configuration = {
    9, 2, 94, 0, 2, 1, 0, 0x80, 250,                 // configuration: 2 interfaces, bus powered, 500 mA
    8, 11, 0, 2, 0x02, 0x0D, 0, 0,                   // association of interfaces 0 and 1: CDC NCM
    9, 4, 0, 0, 1, 0x02, 0x0D, 0, 4,                 // interface 0, communication, string 4
    5, 0x24, 0x00, 0x10, 0x01,                       // CDC header 1.10
    5, 0x24, 0x06, 0, 1,                             // union 0 -> 1
    13, 0x24, 0x0F, 5, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0, // Ethernet: MAC string 5, segment 1514
    6, 0x24, 0x1A, 0x00, 0x01, 0,                    // NCM 1.00
    7, 5, 0x81, 3, 64, 0, 10,                        // notification endpoint
    9, 4, 1, 0, 0, 0x0A, 0, 1, 0,                    // data interface, alternate 0: no endpoints
    9, 4, 1, 1, 2, 0x0A, 0, 1, 0,                    // data interface, alternate 1
    7, 5, 0x82, 2, 64, 0, 0,                         // bulk in
    7, 5, 0x02, 2, 64, 0, 0,                         // bulk out
};

TEST(UsbDescriptors, Device) {
    uint8_t out[USB_NETWORK_DEVICE_DESCRIPTOR_SIZE];
    Bytes device = bytes(out, usb_network_device_descriptor(out));
    // The IDs are split low byte first from the header's constants, so changing an ID needs no
    // edit here. The 1, 2, 3 near the end are the string indexes that the Strings test reads.
    Bytes expected = {18, 1, 0x10, 0x02, 0xEF, 0x02, 0x01, 64,
                      uint8_t(USB_NETWORK_VENDOR_ID), uint8_t(USB_NETWORK_VENDOR_ID >> 8),
                      uint8_t(USB_NETWORK_PRODUCT_ID), uint8_t(USB_NETWORK_PRODUCT_ID >> 8),
                      0x01, 0x01, 1, 2, 3, 1};
    EXPECT_EQ(device, expected);
}

TEST(UsbDescriptors, ConfigurationAtBothSpeedsAndOtherSpeed) {
    EXPECT_EQ(configuration(false, false), full_speed_configuration);

    // The two bulk endpoints are the last 14 of the 94 bytes, starting at 80 and 87. Offsets 4 and
    // 5 in each hold the packet size, low byte first, so 0x00, 0x02 is 0x0200 = 512.
    Bytes high = full_speed_configuration;
    // Only the bulk sizes differ: 512 at high speed.
    high[94 - 14 + 4] = 0x00;
    high[94 - 14 + 5] = 0x02;
    high[94 - 7 + 4] = 0x00;
    high[94 - 7 + 5] = 0x02;
    EXPECT_EQ(configuration(true, false), high);

    // The other speed's configuration with type 7.
    Bytes other_of_full = high;
    other_of_full[1] = 7;
    EXPECT_EQ(configuration(false, true), other_of_full);
    // At high speed the other speed is full speed, so the 64-byte bulk sizes come back and only
    // the type byte differs from the plain configuration.
    Bytes other_of_high = full_speed_configuration;
    other_of_high[1] = 7;
    EXPECT_EQ(configuration(true, true), other_of_high);
}

TEST(UsbDescriptors, Strings) {
    UsbNetworkIdentity id = identity();
    uint8_t out[USB_NETWORK_STRING_DESCRIPTOR_MAX];
    // All calls write into the same buffer, which works because each result is copied out before
    // the next call.
    auto string = [&](uint8_t index) { return bytes(out, usb_network_string_descriptor(out, index, &id)); };
    EXPECT_EQ(string(0), (Bytes{4, 3, 0x09, 0x04}));
    EXPECT_EQ(string(1), utf16("Orvan Works"));
    EXPECT_EQ(string(2), utf16("Plumo USB Ethernet"));
    EXPECT_EQ(string(3), utf16("003a0021514b5011203637ab"));
    EXPECT_EQ(string(4), utf16("Network Interface"));
    EXPECT_EQ(string(5), utf16("02504CABCDEF"));
    // An index without a string gives size 0 and therefore an empty vector, not a descriptor with
    // no text.
    EXPECT_TRUE(string(6).empty());
    EXPECT_TRUE(string(0xEE).empty());
}

TEST(UsbDescriptors, BosWithWebUsbAndMicrosoftOs20) {
    uint8_t out[USB_NETWORK_BOS_SIZE];
    Bytes bos = bytes(out, usb_network_bos_descriptor(out));
    // The total of 57 is the 5-byte header plus the two capabilities of 24 and 28 bytes. A new
    // capability changes both that total and the count of 2 after it.
    Bytes expected = {
        5, 15, 57, 0, 2,
        // WebUSB platform capability: version 1.00, vendor code 1, landing page 1
        24, 16, 5, 0, 0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65,
        0x00, 0x01, 1, 1,
        // Microsoft OS 2.0: Windows 8.1, set of 178 bytes, vendor code 2
        28, 16, 5, 0, 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F,
        0x00, 0x00, 0x03, 0x06, 178, 0, 2, 0};
    EXPECT_EQ(bos, expected);
}

TEST(UsbDescriptors, MicrosoftOs20DescriptorSet) {
    size_t size = 0;
    const uint8_t* data = usb_network_msos20_descriptor_set(&size);
    // This must stop the test on failure, as the offsets below index the copy without bounds
    // checks.
    ASSERT_EQ(size, 178u);
    Bytes set = bytes(data, size);
    // The lengths are nested: 178 = 10 + 168, 168 = 8 + 160 and 160 = 8 + 20 + 132. Resizing the
    // registry property means updating each of these, and the 178 in the BOS descriptor too.
    Bytes head = {
        10, 0, 0, 0, 0x00, 0x00, 0x03, 0x06, 178, 0,         // set header
        8, 0, 1, 0, 0, 0, 168, 0,                            // configuration subset
        8, 0, 2, 0, 0, 0, 160, 0,                            // function subset, interface 0
        20, 0, 3, 0, 'W', 'I', 'N', 'N', 'C', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // compatible id
        132, 0, 4, 0, 7, 0, 42, 0};                          // registry property, REG_MULTI_SZ, name size
    EXPECT_EQ(Bytes(set.begin(), set.begin() + head.size()), head);
    // Reads the low byte of each UTF-16 unit, so offset counts bytes while chars counts
    // characters.
    auto text_at = [&](size_t offset, size_t chars) {
        std::string text;
        for(size_t i = 0; i < chars; i++) text.push_back(char(set[offset + 2 * i]));
        return text;
    };
    EXPECT_EQ(text_at(head.size(), 21), std::string("DeviceInterfaceGUIDs") + '\0');
    // The head is 54 bytes and the name 42 (20 letters and a NUL, two bytes each), which puts the
    // data size at 96. Its 2 bytes and 80 bytes of data end exactly at 178.
    size_t data_size_at = head.size() + 42;
    EXPECT_EQ(set[data_size_at], 80);
    // A REG_MULTI_SZ value closes its list with a second NUL: 38 characters and two NULs are 40
    // units, or 80 bytes.
    EXPECT_EQ(text_at(data_size_at + 2, 40), std::string("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}") + '\0' + '\0');
}

TEST(UsbDescriptors, VendorRequests) {
    UsbNetworkIdentity id = identity("plumo");
    uint8_t scratch[USB_NETWORK_URL_DESCRIPTOR_MAX];
    const uint8_t* data = nullptr;
    size_t size = 0;
    // data and size are shared by all calls, so what a request returned has to be checked before
    // the next one is made.
    auto request = [&](KivoHalUsbControlStage stage, uint8_t type, uint8_t code, uint16_t index) {
        KivoHalUsbSetup setup = {type, code, 0, index, 255};
        return usb_network_vendor_control(stage, &setup, &id, scratch, &data, &size);
    };

    // WebUSB GET_URL: length 14 = 5 + 9, type 3, scheme 0 (http://), "plumo.local".
    ASSERT_TRUE(request(KivoHalUsbControlStageSetup, 0xC0, 1, 2));
    std::string url = "plumo.local";
    Bytes expected = {uint8_t(url.size() + 3), 3, 0};
    expected.insert(expected.end(), url.begin(), url.end());
    EXPECT_EQ(bytes(data, size), expected);
    EXPECT_EQ(size, strlen("plumo") + 9);

    // Microsoft OS 2.0 descriptor set at index 7 only.
    ASSERT_TRUE(request(KivoHalUsbControlStageSetup, 0xC0, 2, 7));
    size_t set_size = 0;
    // Comparing pointers shows that the set is handed out in place and not copied into scratch.
    EXPECT_EQ(data, usb_network_msos20_descriptor_set(&set_size));
    EXPECT_EQ(size, 178u);
    EXPECT_FALSE(request(KivoHalUsbControlStageSetup, 0xC0, 2, 6));

    // Other vendor requests, and requests that are not vendor device-to-host, are refused.
    EXPECT_FALSE(request(KivoHalUsbControlStageSetup, 0xC0, 3, 0));
    // 0x40 is a vendor request in the host-to-device direction, and 0xA1 below is a class request.
    // Both carry the code and index that were accepted with 0xC0.
    EXPECT_FALSE(request(KivoHalUsbControlStageSetup, 0x40, 1, 2));
    EXPECT_FALSE(request(KivoHalUsbControlStageSetup, 0xA1, 1, 2));
    // Other stages are accepted.
    EXPECT_TRUE(request(KivoHalUsbControlStageData, 0xC0, 3, 0));
    // Only the setup stage decides. Code 3, refused there, is accepted in the data stage.
    EXPECT_TRUE(request(KivoHalUsbControlStageAck, 0xC0, 1, 2));
}

TEST(UsbDescriptors, UrlOfALongHostnameFitsItsLengthByte) {
    std::string name(300, 'a');
    uint8_t out[USB_NETWORK_URL_DESCRIPTOR_MAX];
    // The length byte cannot exceed 255, so 3 header bytes leave 252 for text. The name is cut to
    // 246 characters so that the 6 of ".local" still fit.
    size_t size = usb_network_url_descriptor(out, name.c_str());
    EXPECT_EQ(size, 255u);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + size - 6), 6), ".local");
}

} // namespace
