/*
 * Answers DHCP requests from a small fixed table, working on plain byte buffers without network
 * calls. dhcp_server_config_init must come first: it fills the table, after which the handler
 * changes only the mac fields. dhcp_server_handle checks the header, has parse_options collect the
 * options into a Request, picks an entry and lets build_reply write the answer. An offer stores
 * nothing; an entry gets its holder when a request is acknowledged. Nothing here locks, so calls
 * to the handler on one config must not overlap.
 */
#include "usb_dhcp_server.h"

#include <kivo.h>

#include <cstring>

namespace {

// BOOTP header fields.
constexpr size_t OffsetOp = 0;
constexpr size_t OffsetSecs = 8;
constexpr size_t OffsetFlags = 10;
constexpr size_t OffsetCiaddr = 12;
constexpr size_t OffsetYiaddr = 16;
constexpr size_t OffsetChaddr = 28;
constexpr size_t OffsetCookie = 236;
// Follows the 4-byte cookie at 236, and is also the smallest packet the handler accepts.
constexpr size_t OffsetOptions = 240;
constexpr uint8_t Cookie[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t BootRequest = 1;
constexpr uint8_t BootReply = 2;

constexpr uint8_t OptionPad = 0;
constexpr uint8_t OptionSubnetMask = 1;
constexpr uint8_t OptionRouter = 3;
constexpr uint8_t OptionDns = 6;
constexpr uint8_t OptionDomain = 15;
constexpr uint8_t OptionRequestedAddr = 50;
constexpr uint8_t OptionLeaseTime = 51;
constexpr uint8_t OptionMessageType = 53;
constexpr uint8_t OptionServerId = 54;
constexpr uint8_t OptionEnd = 255;

constexpr uint8_t no_mac[6] = {};

// The has_ flags tell an absent option from one that holds address 0.
struct Request {
    uint8_t type = 0;
    bool has_requested = false;
    uint32_t requested = 0;
    bool has_server_id = false;
    uint32_t server_id = 0;
};

// Copies instead of casting, since options can start at any byte and the pointer may be unaligned.
uint32_t read_addr(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4); // network order, as stored
    return value;
}

// Network-order address to host order, for arithmetic on its parts.
uint32_t to_host(uint32_t addr) {
    const auto* b = reinterpret_cast<const uint8_t*>(&addr);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint32_t to_network(uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return read_addr(b);
}

/* Reads the options the server acts on; false when the message type is missing. */
bool parse_options(const uint8_t* options, size_t size, Request* request) {
    bool has_type = false;
    size_t i = 0;
    while(i < size) {
        // Worked example: 53 1 3 255 gives code 53, length 1 and type 3, then i moves past the
        // value and 255 ends the scan. Pad and end are single bytes without a length.
        uint8_t code = options[i++];
        if(code == OptionPad) continue;
        if(code == OptionEnd) break;
        if(i >= size) break;
        uint8_t length = options[i++];
        // An option running past the packet ends the scan, and what was read before it still
        // counts. The subtraction cannot wrap because i is at most size here.
        if(length > size - i) break;
        const uint8_t* value = options + i;
        // The first message type wins, whereas a repeated address option overwrites the earlier
        // one.
        if(code == OptionMessageType && length >= 1 && !has_type) {
            request->type = value[0];
            has_type = true;
        } else if(code == OptionRequestedAddr && length == 4) {
            request->has_requested = true;
            request->requested = read_addr(value);
        } else if(code == OptionServerId && length == 4) {
            request->has_server_id = true;
            request->server_id = read_addr(value);
        }
        i += length;
    }
    return has_type;
}

// Appends options one after another and does no bounds check; the caller's buffer must hold them
// all.
class OptionWriter {
public:
    explicit OptionWriter(uint8_t* out)
        : out_(out) {
    }
    void add(uint8_t code, const void* data, uint8_t length) {
        out_[size_++] = code;
        out_[size_++] = length;
        memcpy(out_ + size_, data, length);
        size_ += length;
    }
    void add_addr(uint8_t code, uint32_t addr) {
        add(code, &addr, 4);
    }
    void end() {
        out_[size_++] = OptionEnd;
    }

private:
    uint8_t* out_;
    size_t size_ = 0;
};

// The packet must have at least 240 bytes and must not overlap reply, which is cleared first. With
// a null entry, as for a Nak, yiaddr is 0 and the lease and network options are left out.
size_t build_reply(
    const dhcp_config* config, const uint8_t* packet, DhcpMessageType type, const dhcp_entry* entry,
    uint8_t reply[DHCP_SERVER_PACKET_SIZE]) {
    memset(reply, 0, DHCP_SERVER_PACKET_SIZE);
    memcpy(reply, packet, OffsetOptions); // transaction id, client hardware address, ...
    reply[OffsetOp] = BootReply;
    memset(reply + OffsetSecs, 0, 2);
    memset(reply + OffsetFlags, 0, 2);
    uint32_t yiaddr = entry ? entry->addr : 0;
    memcpy(reply + OffsetYiaddr, &yiaddr, 4);
    memcpy(reply + OffsetCookie, Cookie, sizeof(Cookie));

    // The largest set, with router, DNS and a 32-byte domain, takes 68 bytes and ends at 308 of
    // 516. The rest stays zero, which reads as padding.
    OptionWriter options(reply + OffsetOptions);
    uint8_t type_byte = type;
    options.add(OptionMessageType, &type_byte, 1);
    options.add_addr(OptionServerId, config->server_addr);
    if(entry) {
        uint32_t lease = entry->lease_time;
        // The lease is kept in host order and needs swapping here, unlike the addresses: 86400 is
        // 0x00015180 and goes out as 00 01 51 80.
        uint8_t lease_bytes[4] = {uint8_t(lease >> 24), uint8_t(lease >> 16), uint8_t(lease >> 8), uint8_t(lease)};
        options.add(OptionLeaseTime, lease_bytes, 4);
        options.add_addr(OptionSubnetMask, config->netmask);
        if(config->router) options.add_addr(OptionRouter, config->router);
        size_t domain_length = strnlen(config->domain, DHCP_SERVER_DOMAIN_MAX);
        if(domain_length) options.add(OptionDomain, config->domain, static_cast<uint8_t>(domain_length));
        if(config->dns) options.add_addr(OptionDns, config->dns);
    }
    options.end();
    return DHCP_SERVER_PACKET_SIZE;
}

dhcp_entry* find_by_mac(dhcp_config* config, const uint8_t* mac) {
    for(dhcp_entry& entry : config->entries) {
        // Entries at address 0 are passed over, so neither a client nor find_free gets one that
        // has no usable address.
        if(entry.addr && memcmp(entry.mac, mac, 6) == 0) return &entry;
    }
    return nullptr;
}

dhcp_entry* find_free(dhcp_config* config) {
    return find_by_mac(config, no_mac);
}

// Clears the holder only; address and lease time stay for the next client.
void free_by_mac(dhcp_config* config, const uint8_t* mac) {
    for(dhcp_entry& entry : config->entries) {
        if(memcmp(entry.mac, mac, 6) == 0) memset(entry.mac, 0, 6);
    }
}

} // namespace

extern "C" {

void dhcp_server_fill_entries(dhcp_entry entries[DHCP_SERVER_ENTRY_COUNT], uint32_t addr, uint32_t netmask) {
    kivo_check(entries);
    uint32_t ip = to_host(addr);
    uint32_t mask = to_host(netmask);
    uint32_t own = ip & 0xFF;
    size_t filled = 0;
    for(uint32_t step = 1; step < 256 && filled < DHCP_SERVER_ENTRY_COUNT; step++) {
        uint32_t last = (own + step) & 0xFF;
        uint32_t candidate = (ip & ~0xFFU) | last;
        uint32_t host = candidate & ~mask;
        bool usable = last != 0 && (candidate & mask) == (ip & mask) && host != 0 && host != (~mask);
        if(!usable) continue;
        entries[filled] = {};
        entries[filled].addr = to_network(candidate);
        entries[filled].lease_time = DHCP_SERVER_LEASE_TIME;
        filled++;
    }
    for(; filled < DHCP_SERVER_ENTRY_COUNT; filled++) entries[filled] = {};
}

void dhcp_server_config_init(dhcp_config* config, uint32_t addr, uint32_t netmask) {
    kivo_check(config);
    *config = {};
    config->server_addr = addr;
    config->netmask = netmask;
    strcpy(config->domain, "usb");
    dhcp_server_fill_entries(config->entries, addr, netmask);
}

size_t dhcp_server_handle(dhcp_config* config, const uint8_t* packet, size_t size, uint8_t reply[DHCP_SERVER_PACKET_SIZE]) {
    kivo_check(config && reply && (packet || size == 0));
    if(size > DHCP_SERVER_PACKET_SIZE) size = DHCP_SERVER_PACKET_SIZE;
    if(size < OffsetOptions || packet[OffsetOp] != BootRequest) return 0;
    if(memcmp(packet + OffsetCookie, Cookie, sizeof(Cookie)) != 0) return 0;
    Request request;
    if(!parse_options(packet + OffsetOptions, size - OffsetOptions, &request)) return 0;
    const uint8_t* mac = packet + OffsetChaddr;
    // An all-zero address is how a free entry looks: such a client cannot hold one.
    if(memcmp(mac, no_mac, 6) == 0) return 0;

    if(request.type == DhcpMessageDiscover) {
        // A known client is offered the address it already holds; otherwise the first free entry.
        // With the table full there is no reply.
        dhcp_entry* entry = find_by_mac(config, mac);
        if(!entry) entry = find_free(config);
        if(!entry) return 0;
        return build_reply(config, packet, DhcpMessageOffer, entry, reply);
    }
    if(request.type == DhcpMessageRequest) {
        // Released before the search, so a renewing client finds its own entry free again. It also
        // gives up its entry when it chose another server or is refused below.
        free_by_mac(config, mac);
        // A client that chose another server's offer is not ours to answer.
        if(request.has_server_id && request.server_id != config->server_addr) return 0;
        // Without option 50 the client renews the address it holds (ciaddr).
        uint32_t wanted = request.has_requested ? request.requested : read_addr(packet + OffsetCiaddr);
        for(dhcp_entry& entry : config->entries) {
            // Address 0 is refused first, as it would match an unused entry. An address held by
            // another client fails the mac test and ends in a Nak.
            if(wanted && entry.addr == wanted && memcmp(entry.mac, no_mac, 6) == 0) {
                memcpy(entry.mac, mac, 6);
                return build_reply(config, packet, DhcpMessageAck, &entry, reply);
            }
        }
        return build_reply(config, packet, DhcpMessageNak, nullptr, reply);
    }
    // Other message types get no reply and leave the table as it is.
    return 0;
}

bool dhcp_server_is_entry_addr(const dhcp_config* config, uint32_t addr) {
    kivo_check(config);
    // Unused entries hold 0, so without this test 0 could count as a match.
    if(addr == 0) return false;
    for(const dhcp_entry& entry : config->entries) {
        if(entry.addr == addr) return true;
    }
    return false;
}

} // extern "C"
