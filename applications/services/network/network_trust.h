#pragma once
/* Who a connection belongs to, for every server of the device (the web
 * server, the shell). Trust belongs to the interface a connection arrived on,
 * or to the device's own loopback for its bridges, never to a peer address
 * alone. Connections that are not trusted follow the owner's access setting,
 * and the keys they present are checked here: in constant time, and with a
 * back-off for a peer that keeps presenting wrong ones. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    /* The LAN, and any interface not known: the access setting decides. */
    NetworkOriginWifi = 0,
    /* The computer on the USB cable: a DHCP client of the USB network that
     * arrived on the USB interface. */
    NetworkOriginUsb = 1,
    /* The device's own bridges (BLE, MQTT) on the loopback interface. */
    NetworkOriginLoopback = 2,
    /* A bridge on the loopback that relays for a peer it cannot vouch for
     * (a phone whose BLE link is not paired): treated as the LAN. */
    NetworkOriginRelayed = 3,
} NetworkOrigin;

/* Connection flags a server sets from what it knows beyond the addresses. */
typedef enum {
    NetworkConnectionFlagNone = 0,
    /* The connection was opened by a device bridge on behalf of a peer that
     * bridge does not vouch for. */
    NetworkConnectionFlagRelayed = 1,
} NetworkConnectionFlag;

typedef struct {
    /* The stack's name of the interface the connection arrived on ("WL",
     * "EX", "lo"); "" or null when none owns the local address. */
    const char* iface;
    uint32_t local_ip4; /* the device's end, network byte order */
    uint32_t peer_ip4;  /* the peer's end, network byte order */
    uint32_t flags;     /* NetworkConnectionFlag bits */
} NetworkConnectionInfo;

/* Where a connection comes from. Call on a thread that may open records. */
NetworkOrigin network_trust_origin(const NetworkConnectionInfo* connection);
/* The one trust decision: the owner's side (USB, the device's own loopback)
 * is trusted; everything else follows the access setting. */
bool network_trust_is_trusted(NetworkOrigin origin);
/* network_trust_is_trusted(network_trust_origin(connection)). */
bool network_trust_connection_is_trusted(const NetworkConnectionInfo* connection);

/* The name of the interface that owns the local address `local_ip4`
 * (network byte order) into `iface` (at least 3 bytes), "" when none. The
 * caller holds the stack's core lock or runs in its thread. */
void network_trust_iface_of(uint32_t local_ip4, char* iface, size_t size);

/* Bridges that relay for a peer (the BLE repeater) register the local port
 * of their loopback connection into the web server, so that the server
 * knows that connection by where it came from, not by its address alone:
 * a connection from a registered port is relayed unless the bridge vouches
 * for its peer (a paired, encrypted BLE link). Ports are in network byte
 * order, as the sockets give them. */
#define NETWORK_TRUST_RELAY_COUNT 4U

/* False when the table is full: the bridge must then not use the
 * connection. */
bool network_trust_relay_add(uint16_t local_port, bool vouched);
/* The bridge's peer changed (paired, unpaired, another phone). */
void network_trust_relay_set_vouched(uint16_t local_port, bool vouched);
void network_trust_relay_remove(uint16_t local_port);
/* NetworkConnectionFlagRelayed for a loopback connection ("lo") from a
 * registered port whose bridge does not vouch for its peer, else
 * NetworkConnectionFlagNone. */
uint32_t network_trust_relay_flags(const char* iface, uint16_t peer_port);

typedef enum {
    NetworkKeyResultMatch = 0,
    NetworkKeyResultMismatch = 1,
    /* The peer presented too many wrong keys lately and must wait: the key
     * was not compared. */
    NetworkKeyResultBackoff = 2,
} NetworkKeyResult;

/* Wrong keys a peer may present before it has to wait, and the longest wait. */
#define NETWORK_TRUST_FREE_TRIES 3U
#define NETWORK_TRUST_BACKOFF_FIRST_MS 1000U
#define NETWORK_TRUST_BACKOFF_MAX_MS 60000U

/* Whether `presented` (`length` bytes, not terminated) is the stored key:
 * every byte is looked at whatever differs, and an empty key (stored or
 * presented) never matches. */
bool network_trust_key_equal(const char* stored, const void* presented, size_t length);
/* The key check of an untrusted peer: the comparison above, behind the
 * peer's back-off. A match forgets the peer's wrong keys; from the
 * NETWORK_TRUST_FREE_TRIES-th wrong key on, the peer waits a time that
 * doubles with every further one (up to NETWORK_TRUST_BACKOFF_MAX_MS). Any
 * thread. */
NetworkKeyResult network_trust_check_key(uint32_t peer_ip4, const char* stored, const void* presented, size_t length);
/* Milliseconds the peer still has to wait; 0 when it may try. */
uint32_t network_trust_backoff_remaining(uint32_t peer_ip4);
/* Forgets every peer's wrong keys (tests, and a changed key). */
void network_trust_backoff_reset(void);

/* Refusals of outside requests are logged at most once per interval per
 * limiter, with the number of refusals that were not logged meanwhile, so a
 * client cannot flood the log. */
#define NETWORK_TRUST_REFUSAL_LOG_INTERVAL_MS 10000U

typedef struct {
    uint32_t last_tick;
    uint32_t suppressed;
    bool logged_once;
} NetworkRefusalLog;

/* Whether this refusal is to be logged; `*suppressed` gets the number not
 * logged since the last one that was. Call on one thread per limiter. */
bool network_trust_refusal_log_due(NetworkRefusalLog* log, uint32_t* suppressed);

#ifdef __cplusplus
}
#endif
