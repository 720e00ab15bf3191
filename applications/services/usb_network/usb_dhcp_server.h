#pragma once
/* The DHCP server of the USB network: three fixed entries handed to the
 * computers on the cable. The packet logic is apart from the stack so that it
 * can be driven with crafted packets. Addresses are in network byte order
 * (as the stack keeps them). */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DHCP_SERVER_ENTRY_COUNT 3
#define DHCP_SERVER_PACKET_SIZE 516
#define DHCP_SERVER_PORT 67
#define DHCP_SERVER_LEASE_TIME 86400
#define DHCP_SERVER_DOMAIN_MAX 32

typedef struct {
    uint8_t mac[6]; /* all zero while free */
    uint32_t addr;  /* 0: never handed out */
    uint32_t lease_time;
} dhcp_entry;

typedef struct {
    uint32_t server_addr; /* the interface's address, also the server id */
    uint32_t netmask;
    uint32_t router; /* 0: no router option */
    uint32_t dns;    /* 0: no DNS option */
    char domain[DHCP_SERVER_DOMAIN_MAX + 1]; /* empty: no domain option */
    dhcp_entry entries[DHCP_SERVER_ENTRY_COUNT];
} dhcp_config;

typedef enum {
    DhcpMessageDiscover = 1,
    DhcpMessageOffer = 2,
    DhcpMessageRequest = 3,
    DhcpMessageDecline = 4,
    DhcpMessageAck = 5,
    DhcpMessageNak = 6,
    DhcpMessageRelease = 7,
    DhcpMessageInform = 8,
} DhcpMessageType;

/* Server on `addr`/`netmask`: no router, no DNS, domain "usb", and the
 * entries (dhcp_server_fill_entries). */
void dhcp_server_config_init(dhcp_config* config, uint32_t addr, uint32_t netmask);
/* The entries take the device's address with the last part replaced by the
 * next values above it that are hosts of its network: never the device's own
 * value, 0, the network's broadcast address or an address outside it. An
 * entry without such a value stays at address 0 and is never handed out. */
void dhcp_server_fill_entries(dhcp_entry entries[DHCP_SERVER_ENTRY_COUNT], uint32_t addr, uint32_t netmask);

/* Handles one request (the first `size` bytes of a UDP payload; only the
 * first DHCP_SERVER_PACKET_SIZE count). Returns the size of the reply written
 * to `reply` (broadcast to the client's port), or 0 for no reply. */
size_t dhcp_server_handle(
    dhcp_config* config, const uint8_t* packet, size_t size, uint8_t reply[DHCP_SERVER_PACKET_SIZE]);

/* Whether `addr` is one of the entries' addresses. */
bool dhcp_server_is_entry_addr(const dhcp_config* config, uint32_t addr);

#ifdef __cplusplus
}
#endif
