/* Trust of connections, the key check with its back-off, and the refusal
 * log's limiter. */
#include "network_trust.h"

#include <core/critical.h>
#include <kivo.h>
#include <usb_network.h>

#include "lwip/ip4_addr.h"
#include "lwip/netif.h"

#include <string.h>

namespace {

/* Keys are short (the access key has at most 10 characters); a presented
 * text is looked at up to this many bytes whatever its length. */
constexpr size_t network_trust_key_span = 64;
/* Peers whose wrong keys are remembered, and for how long after the last. */
constexpr size_t network_trust_peer_count = 8;
constexpr uint32_t network_trust_forget_ms = 10U * 60U * 1000U;

struct PeerRecord {
    uint32_t peer_ip4;
    uint32_t failures;
    uint32_t last_failure_tick;
    bool used;
};

PeerRecord g_peers[network_trust_peer_count] = {};

bool iface_is(const char* iface, const char* name) {
    return iface != nullptr && strcmp(iface, name) == 0;
}

uint32_t backoff_ms(uint32_t failures) {
    if(failures < NETWORK_TRUST_FREE_TRIES) return 0;
    uint32_t shift = failures - NETWORK_TRUST_FREE_TRIES;
    if(shift >= 16) return NETWORK_TRUST_BACKOFF_MAX_MS;
    uint32_t wait = NETWORK_TRUST_BACKOFF_FIRST_MS << shift;
    return wait > NETWORK_TRUST_BACKOFF_MAX_MS ? NETWORK_TRUST_BACKOFF_MAX_MS : wait;
}

/* Inside the critical section. */
PeerRecord* peer_find(uint32_t peer_ip4, uint32_t now) {
    for(PeerRecord& record : g_peers) {
        if(!record.used) continue;
        if(now - record.last_failure_tick >= network_trust_forget_ms) {
            record = PeerRecord{};
            continue;
        }
        if(record.peer_ip4 == peer_ip4) return &record;
    }
    return nullptr;
}

/* Inside the critical section: a free record, else the one whose last wrong
 * key is oldest. */
PeerRecord* peer_take(uint32_t peer_ip4, uint32_t now) {
    PeerRecord* chosen = nullptr;
    for(PeerRecord& record : g_peers) {
        if(!record.used) {
            chosen = &record;
            break;
        }
        if(chosen == nullptr || now - record.last_failure_tick > now - chosen->last_failure_tick) chosen = &record;
    }
    *chosen = PeerRecord{peer_ip4, 0, now, true};
    return chosen;
}

uint32_t remaining_locked(const PeerRecord* record, uint32_t now) {
    if(record == nullptr) return 0;
    uint32_t wait = backoff_ms(record->failures);
    uint32_t waited = now - record->last_failure_tick;
    return waited >= wait ? 0 : wait - waited;
}

struct RelayRecord {
    uint16_t port;
    bool vouched;
    bool used;
};

RelayRecord g_relays[NETWORK_TRUST_RELAY_COUNT] = {};

/* Inside the critical section. */
RelayRecord* relay_find(uint16_t port) {
    for(RelayRecord& record : g_relays) {
        if(record.used && record.port == port) return &record;
    }
    return nullptr;
}

} // namespace

extern "C" {

NetworkOrigin network_trust_origin(const NetworkConnectionInfo* connection) {
    kivo_check(connection);
    // The stack takes loopback traffic only on the loopback interface and
    // drops packets for another interface's address (strict host model), so
    // the interface is what a peer cannot choose; its address it can.
    if(iface_is(connection->iface, "lo")) {
        return (connection->flags & NetworkConnectionFlagRelayed) ? NetworkOriginRelayed : NetworkOriginLoopback;
    }
    if(!iface_is(connection->iface, USB_NETWORK_INTERFACE_NAME) || !kivo_record_exists(RECORD_USB_NETWORK)) {
        return NetworkOriginWifi;
    }
    auto* usb = static_cast<UsbNetwork*>(kivo_record_open(RECORD_USB_NETWORK));
    bool owner = usb_network_is_dhcp_addr_on_interface(usb, connection->local_ip4, connection->peer_ip4);
    kivo_record_close(RECORD_USB_NETWORK);
    return owner ? NetworkOriginUsb : NetworkOriginWifi;
}

bool network_trust_is_trusted(NetworkOrigin origin) {
    return origin == NetworkOriginUsb || origin == NetworkOriginLoopback;
}

bool network_trust_connection_is_trusted(const NetworkConnectionInfo* connection) {
    return network_trust_is_trusted(network_trust_origin(connection));
}

void network_trust_iface_of(uint32_t local_ip4, char* iface, size_t size) {
    kivo_check(iface && size >= 3);
    iface[0] = '\0';
    ip4_addr_t address;
    address.addr = local_ip4;
    if(ip4_addr_isloopback(&address)) {
        memcpy(iface, "lo", 3);
        return;
    }
    struct netif* netif;
    NETIF_FOREACH(netif) {
        if(netif_is_up(netif) && !ip4_addr_isany(netif_ip4_addr(netif)) && ip4_addr_cmp(netif_ip4_addr(netif), &address)) {
            iface[0] = netif->name[0];
            iface[1] = netif->name[1];
            iface[2] = '\0';
            return;
        }
    }
}

bool network_trust_key_equal(const char* stored, const void* presented, size_t length) {
    kivo_check(stored && (presented || length == 0));
    size_t stored_length = 0;
    while(stored_length < network_trust_key_span && stored[stored_length] != '\0') stored_length++;
    const auto* bytes = static_cast<const uint8_t*>(presented);
    // The same work whatever the texts hold: every position of the span is
    // compared, and lengths enter the result the same way.
    uint32_t difference = (uint32_t)(stored_length ^ length) | (length > network_trust_key_span ? 1U : 0U);
    for(size_t i = 0; i < network_trust_key_span; i++) {
        uint8_t a = i < stored_length ? (uint8_t)stored[i] : 0;
        uint8_t b = i < length ? bytes[i] : 0;
        difference |= (uint32_t)(a ^ b);
    }
    return stored_length > 0 && length > 0 && difference == 0;
}

NetworkKeyResult network_trust_check_key(uint32_t peer_ip4, const char* stored, const void* presented, size_t length) {
    uint32_t now = kivo_get_tick();
    {
        KivoCriticalSection section;
        if(remaining_locked(peer_find(peer_ip4, now), now) > 0) return NetworkKeyResultBackoff;
    }
    bool match = network_trust_key_equal(stored, presented, length);
    KivoCriticalSection section;
    PeerRecord* record = peer_find(peer_ip4, now);
    if(match) {
        if(record) *record = PeerRecord{};
        return NetworkKeyResultMatch;
    }
    if(record == nullptr) record = peer_take(peer_ip4, now);
    record->failures++;
    record->last_failure_tick = now;
    return NetworkKeyResultMismatch;
}

uint32_t network_trust_backoff_remaining(uint32_t peer_ip4) {
    uint32_t now = kivo_get_tick();
    KivoCriticalSection section;
    return remaining_locked(peer_find(peer_ip4, now), now);
}

void network_trust_backoff_reset(void) {
    KivoCriticalSection section;
    for(PeerRecord& record : g_peers) record = PeerRecord{};
}

bool network_trust_refusal_log_due(NetworkRefusalLog* log, uint32_t* suppressed) {
    kivo_check(log && suppressed);
    uint32_t now = kivo_get_tick();
    KivoCriticalSection section;
    if(log->logged_once && now - log->last_tick < NETWORK_TRUST_REFUSAL_LOG_INTERVAL_MS) {
        log->suppressed++;
        return false;
    }
    *suppressed = log->suppressed;
    log->suppressed = 0;
    log->last_tick = now;
    log->logged_once = true;
    return true;
}

} // extern "C"

extern "C" {

bool network_trust_relay_add(uint16_t local_port, bool vouched) {
    KivoCriticalSection guard;
    RelayRecord* record = relay_find(local_port);
    for(RelayRecord& free_record : g_relays) {
        if(record != nullptr) break;
        if(!free_record.used) record = &free_record;
    }
    if(record == nullptr) return false;
    *record = RelayRecord{local_port, vouched, true};
    return true;
}

void network_trust_relay_set_vouched(uint16_t local_port, bool vouched) {
    KivoCriticalSection guard;
    RelayRecord* record = relay_find(local_port);
    if(record != nullptr) record->vouched = vouched;
}

void network_trust_relay_remove(uint16_t local_port) {
    KivoCriticalSection guard;
    RelayRecord* record = relay_find(local_port);
    if(record != nullptr) *record = RelayRecord{};
}

uint32_t network_trust_relay_flags(const char* iface, uint16_t peer_port) {
    if(!iface_is(iface, "lo")) return NetworkConnectionFlagNone;
    KivoCriticalSection guard;
    const RelayRecord* record = relay_find(peer_port);
    return record != nullptr && !record->vouched ? NetworkConnectionFlagRelayed : NetworkConnectionFlagNone;
}

} // extern "C"
