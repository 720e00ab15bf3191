/*
 * Builds the byte tables a USB host reads while it enumerates the device, and answers the vendor
 * requests that those tables announce. The builders append fields in wire order to a caller's
 * buffer through a Writer and return the bytes written; the Microsoft set is built once at static
 * initialization and handed out by pointer. The tables refer to each other by number, so string
 * indexes, interface numbers, vendor codes and total lengths have to agree. The Writer knows no
 * buffer size, so the size macros must grow with the fields.
 */
#include "usb_network_descriptors.h"

#include <kivo.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t DescriptorDevice = 1;
constexpr uint8_t DescriptorConfiguration = 2;
constexpr uint8_t DescriptorString = 3;
constexpr uint8_t DescriptorInterface = 4;
constexpr uint8_t DescriptorEndpoint = 5;
constexpr uint8_t DescriptorQualifier = 6;
constexpr uint8_t DescriptorOtherSpeed = 7;
constexpr uint8_t DescriptorAssociation = 11;
constexpr uint8_t DescriptorBos = 15;
constexpr uint8_t DescriptorCapability = 16;
constexpr uint8_t DescriptorCsInterface = 0x24;
constexpr uint8_t CapabilityPlatform = 5;

constexpr uint8_t ClassCdc = 0x02;
constexpr uint8_t ClassCdcData = 0x0A;
constexpr uint8_t SubclassNcm = 0x0D;
constexpr uint8_t FunctionalHeader = 0x00;
constexpr uint8_t FunctionalUnion = 0x06;
constexpr uint8_t FunctionalEthernet = 0x0F;
constexpr uint8_t FunctionalNcm = 0x1A;
constexpr uint8_t DataProtocolNtb = 0x01;
constexpr uint8_t TransferBulk = 2;
constexpr uint8_t TransferInterrupt = 3;

constexpr uint8_t EndpointNotify = 0x81;
constexpr uint8_t EndpointIn = 0x82;
constexpr uint8_t EndpointOut = 0x02;
constexpr uint16_t MaxSegmentSize = 1514;

// Versions are BCD. A host asks for the BOS descriptor only when the device reports at least 2.01,
// so 2.10 is what makes the WebUSB and Microsoft capabilities reachable.
constexpr uint16_t UsbVersion = 0x0210;
constexpr uint16_t DeviceRelease = 0x0101;

constexpr uint8_t RequestTypeMask = 0x60;
constexpr uint8_t RequestTypeVendor = 0x40;
constexpr uint8_t RequestDeviceToHost = 0x80;

// Indexed by UsbNetworkString, so the order must follow that enum. The null slots are the language
// id and the two identity texts, which usb_network_string_descriptor handles before it looks here.
constexpr const char* fixed_strings[UsbNetworkStringCount] = {
    nullptr, "Orvan Works", "Plumo USB Ethernet", nullptr, "Network Interface", nullptr};

/* Appends little-endian fields to a buffer of known size. */
class Writer {
public:
    explicit Writer(uint8_t* out)
        : out_(out) {
    }
    Writer& u8(uint8_t value) {
        out_[size_++] = value;
        return *this;
    }
    // The low byte goes first: 0x0210 becomes 10 02.
    Writer& u16(uint16_t value) {
        return u8(static_cast<uint8_t>(value)).u8(static_cast<uint8_t>(value >> 8));
    }
    Writer& u32(uint32_t value) {
        return u16(static_cast<uint16_t>(value)).u16(static_cast<uint16_t>(value >> 16));
    }
    Writer& bytes(const uint8_t* data, size_t size) {
        memcpy(out_ + size_, data, size);
        size_ += size;
        return *this;
    }
    /* UTF-16LE of an ASCII text, with `terminators` NUL characters. */
    Writer& utf16(const char* text, size_t terminators = 0) {
        for(; *text; text++) u16(static_cast<uint8_t>(*text));
        for(size_t i = 0; i < terminators; i++) u16(0);
        return *this;
    }
    size_t size() const {
        return size_;
    }

private:
    uint8_t* out_;
    size_t size_ = 0;
};

// Platform capability UUIDs as they go on the wire (first three fields little-endian).
constexpr uint8_t webusb_uuid[16] = {
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65};
constexpr uint8_t msos20_uuid[16] = {
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint32_t WindowsVersion81 = 0x06030000;

struct Msos20Set {
    uint8_t bytes[USB_NETWORK_MSOS20_SET_SIZE];
    size_t size;
};

// The headers carry the total before the content exists, so USB_NETWORK_MSOS20_SET_SIZE has to be
// right: headers 10 + 8 + 8, compatible id 20, registry property 132, together 178. If the
// property's name or value changes in length, the macro has to follow, because it also sizes the
// buffer.
Msos20Set make_msos20_set() {
    Msos20Set set = {};
    Writer w(set.bytes);
    const uint16_t total = USB_NETWORK_MSOS20_SET_SIZE;
    const uint16_t set_header = 10;
    const uint16_t configuration_header = 8;
    const uint16_t function_header = 8;
    // Set header, configuration subset, function subset for interface 0.
    w.u16(set_header).u16(0x00).u32(WindowsVersion81).u16(total);
    // A subset's length covers its own header and what follows: 178 - 10 = 168 here, then 168 - 8
    // = 160 for the function.
    w.u16(configuration_header).u16(0x01).u8(0).u8(0).u16(total - set_header);
    w.u16(function_header).u16(0x02).u8(0).u8(0).u16(total - set_header - configuration_header);
    // Compatible id: the host's own NCM driver.
    const uint8_t compatible[16] = {'W', 'I', 'N', 'N', 'C', 'M'};
    w.u16(20).u16(0x03).bytes(compatible, sizeof(compatible));
    // Registry property DeviceInterfaceGUIDs (REG_MULTI_SZ).
    const char* name = "DeviceInterfaceGUIDs";
    const char* guid = "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}";
    // Sizes are bytes of UTF-16 with terminators. The name has 20 characters and one NUL, so 42;
    // the value has 38 and two NULs, as a REG_MULTI_SZ list ends with an empty string, so 80. With
    // 10 bytes of fixed fields that makes 132.
    const uint16_t name_size = static_cast<uint16_t>((strlen(name) + 1) * 2);
    const uint16_t data_size = static_cast<uint16_t>((strlen(guid) + 2) * 2);
    w.u16(static_cast<uint16_t>(10 + name_size + data_size)).u16(0x04).u16(7);
    w.u16(name_size).utf16(name, 1);
    w.u16(data_size).utf16(guid, 2);
    set.size = w.size();
    return set;
}

const Msos20Set msos20_set = make_msos20_set();

// Writes the high nibble first and ends with a NUL, so out needs 2 * size + 1 bytes. The byte 0xA5
// gives a5 or A5.
void hex(char* out, const uint8_t* data, size_t size, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for(size_t i = 0; i < size; i++) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    out[2 * size] = '\0';
}

} // namespace

extern "C" {

// The hostname is kept as a pointer, so the string has to outlive the identity: the landing page
// URL is built from it at request time.
void usb_network_identity_fill(
    UsbNetworkIdentity* identity, const uint8_t uid[KIVO_HAL_UID_SIZE], const uint8_t mac[KIVO_HAL_USB_MAC_SIZE],
    const char* hostname) {
    kivo_check(identity && uid && mac && hostname);
    hex(identity->serial, uid, KIVO_HAL_UID_SIZE, false);
    hex(identity->mac, mac, KIVO_HAL_USB_MAC_SIZE, true);
    identity->hostname = hostname;
}

size_t usb_network_device_descriptor(uint8_t out[USB_NETWORK_DEVICE_DESCRIPTOR_SIZE]) {
    kivo_check(out);
    Writer w(out);
    // Miscellaneous class with interface association: the function is described per interface.
    w.u8(USB_NETWORK_DEVICE_DESCRIPTOR_SIZE).u8(DescriptorDevice).u16(UsbVersion).u8(0xEF).u8(0x02).u8(0x01).u8(64);
    w.u16(USB_NETWORK_VENDOR_ID).u16(USB_NETWORK_PRODUCT_ID).u16(DeviceRelease);
    w.u8(UsbNetworkStringManufacturer).u8(UsbNetworkStringProduct).u8(UsbNetworkStringSerial).u8(1);
    return w.size();
}

// Version, class and packet size repeat those of the device descriptor, so the two have to change
// together.
size_t usb_network_qualifier_descriptor(uint8_t out[USB_NETWORK_QUALIFIER_DESCRIPTOR_SIZE]) {
    kivo_check(out);
    Writer w(out);
    w.u8(USB_NETWORK_QUALIFIER_DESCRIPTOR_SIZE).u8(DescriptorQualifier).u16(UsbVersion).u8(0xEF).u8(0x02).u8(0x01);
    w.u8(64).u8(1).u8(0);
    return w.size();
}

size_t usb_network_configuration_descriptor(uint8_t out[USB_NETWORK_CONFIGURATION_SIZE], bool high_speed, bool other_speed) {
    kivo_check(out);
    // The other-speed descriptor describes the speed we are not running at.
    bool described_high = other_speed ? !high_speed : high_speed;
    // High speed requires 512-byte bulk packets, full speed allows at most 64. While running at
    // high speed, the other-speed descriptor therefore says 64.
    uint16_t bulk_size = described_high ? 512 : 64;
    Writer w(out);
    w.u8(9).u8(other_speed ? DescriptorOtherSpeed : DescriptorConfiguration).u16(USB_NETWORK_CONFIGURATION_SIZE);
    w.u8(2).u8(1).u8(0).u8(0x80).u8(250); // 2 interfaces, configuration 1, bus powered, 500 mA
    // The association joins interfaces 0 and 1 into one function, so that the host binds one
    // driver to both.
    w.u8(8).u8(DescriptorAssociation).u8(0).u8(2).u8(ClassCdc).u8(SubclassNcm).u8(0).u8(0);
    w.u8(9).u8(DescriptorInterface).u8(0).u8(0).u8(1).u8(ClassCdc).u8(SubclassNcm).u8(0).u8(UsbNetworkStringInterface);
    w.u8(5).u8(DescriptorCsInterface).u8(FunctionalHeader).u16(0x0110);
    w.u8(5).u8(DescriptorCsInterface).u8(FunctionalUnion).u8(0).u8(1);
    // The string with this index holds the MAC address for the host's end of the link.
    w.u8(13).u8(DescriptorCsInterface).u8(FunctionalEthernet).u8(UsbNetworkStringMac).u32(0).u16(MaxSegmentSize);
    w.u16(0).u8(0);
    w.u8(6).u8(DescriptorCsInterface).u8(FunctionalNcm).u16(0x0100).u8(0);
    // The last byte is in milliseconds at full speed but an exponent at high speed: 10 means 2^9
    // microframes, 64 ms.
    w.u8(7).u8(DescriptorEndpoint).u8(EndpointNotify).u8(TransferInterrupt).u16(64).u8(10);
    // Alternate setting 0 has no endpoints and is active after configuration. The host selects
    // setting 1 below to start the data flow, so both have to be present.
    w.u8(9).u8(DescriptorInterface).u8(1).u8(0).u8(0).u8(ClassCdcData).u8(0).u8(DataProtocolNtb).u8(0);
    w.u8(9).u8(DescriptorInterface).u8(1).u8(1).u8(2).u8(ClassCdcData).u8(0).u8(DataProtocolNtb).u8(0);
    w.u8(7).u8(DescriptorEndpoint).u8(EndpointIn).u8(TransferBulk).u16(bulk_size).u8(0);
    w.u8(7).u8(DescriptorEndpoint).u8(EndpointOut).u8(TransferBulk).u16(bulk_size).u8(0);
    // Catches a field added or removed without the macro, whose value already stands in the first
    // descriptor as the total length.
    kivo_check(w.size() == USB_NETWORK_CONFIGURATION_SIZE);
    return w.size();
}

size_t usb_network_string_descriptor(
    uint8_t out[USB_NETWORK_STRING_DESCRIPTOR_MAX], uint8_t index, const UsbNetworkIdentity* identity) {
    kivo_check(out && identity);
    Writer w(out);
    if(index == UsbNetworkStringLanguage) {
        w.u8(4).u8(DescriptorString).u16(0x0409);
        return w.size();
    }
    const char* text = nullptr;
    if(index == UsbNetworkStringSerial) {
        text = identity->serial;
    } else if(index == UsbNetworkStringMac) {
        text = identity->mac;
    } else if(index < UsbNetworkStringCount) {
        text = fixed_strings[index];
    }
    if(!text) return 0;
    // The cap of 32 characters keeps the descriptor within the 66 bytes of the buffer; a longer
    // text is cut. The 18 characters of the product name give 38 bytes.
    size_t chars = strnlen(text, USB_NETWORK_STRING_MAX_CHARS);
    w.u8(static_cast<uint8_t>(2 + 2 * chars)).u8(DescriptorString);
    for(size_t i = 0; i < chars; i++) w.u16(static_cast<uint8_t>(text[i]));
    return w.size();
}

// The vendor codes written here are the bRequest values that usb_network_vendor_control compares
// with; the host learns them from this table.
size_t usb_network_bos_descriptor(uint8_t out[USB_NETWORK_BOS_SIZE]) {
    kivo_check(out);
    Writer w(out);
    w.u8(5).u8(DescriptorBos).u16(USB_NETWORK_BOS_SIZE).u8(2);
    w.u8(24).u8(DescriptorCapability).u8(CapabilityPlatform).u8(0).bytes(webusb_uuid, sizeof(webusb_uuid));
    w.u16(0x0100).u8(USB_NETWORK_VENDOR_CODE_WEBUSB).u8(1);
    w.u8(28).u8(DescriptorCapability).u8(CapabilityPlatform).u8(0).bytes(msos20_uuid, sizeof(msos20_uuid));
    w.u32(WindowsVersion81).u16(USB_NETWORK_MSOS20_SET_SIZE).u8(USB_NETWORK_VENDOR_CODE_MSOS20).u8(0);
    kivo_check(w.size() == USB_NETWORK_BOS_SIZE);
    return w.size();
}

const uint8_t* usb_network_msos20_descriptor_set(size_t* size) {
    kivo_check(size);
    *size = msos20_set.size;
    return msos20_set.bytes;
}

size_t usb_network_url_descriptor(uint8_t out[USB_NETWORK_URL_DESCRIPTOR_MAX], const char* hostname) {
    kivo_check(out && hostname);
    static constexpr char suffix[] = ".local";
    // The length is one byte: a name too long for it is cut.
    size_t name_length = strnlen(hostname, USB_NETWORK_URL_DESCRIPTOR_MAX - 3 - (sizeof(suffix) - 1));
    // The length includes the 3 header bytes, and the text has no NUL: plumo gives 3 + 5 + 6 = 14.
    // A hostname cut at 246 characters fills the 255.
    size_t length = 3 + name_length + sizeof(suffix) - 1;
    Writer w(out);
    w.u8(static_cast<uint8_t>(length)).u8(3).u8(0); // scheme 0: http://
    w.bytes(reinterpret_cast<const uint8_t*>(hostname), name_length);
    w.bytes(reinterpret_cast<const uint8_t*>(suffix), sizeof(suffix) - 1);
    return w.size();
}

// The answer may lie in scratch, so the caller has to leave that buffer alone until the data stage
// has sent it.
bool usb_network_vendor_control(
    KivoHalUsbControlStage stage, const KivoHalUsbSetup* setup, const UsbNetworkIdentity* identity,
    uint8_t scratch[USB_NETWORK_URL_DESCRIPTOR_MAX], const uint8_t** data, size_t* size) {
    kivo_check(setup && identity && scratch && data && size);
    *data = nullptr;
    *size = 0;
    // Only the setup stage decides; the data and status stages of an accepted request go on.
    if(stage != KivoHalUsbControlStageSetup) return true;
    // Bits 5 and 6 hold the request type, bit 7 the direction. 0xC0 passes: masked with 0x60 it is
    // 0x40, and 0x80 is set.
    if((setup->bmRequestType & RequestTypeMask) != RequestTypeVendor ||
       !(setup->bmRequestType & RequestDeviceToHost)) {
        return false;
    }
    if(setup->bRequest == USB_NETWORK_VENDOR_CODE_WEBUSB) {
        *size = usb_network_url_descriptor(scratch, identity->hostname);
        *data = scratch;
        return true;
    }
    // Microsoft requests share one vendor code and are told apart by wIndex.
    if(setup->bRequest == USB_NETWORK_VENDOR_CODE_MSOS20 && setup->wIndex == USB_NETWORK_MSOS20_DESCRIPTOR_INDEX) {
        *data = usb_network_msos20_descriptor_set(size);
        return true;
    }
    return false;
}

} // extern "C"
