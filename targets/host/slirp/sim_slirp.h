#pragma once
/* A user-mode network (libslirp) that plays the rest of a LAN for one of
 * the device's interfaces: DHCP, the host's loopback as a gateway address,
 * port forwards from the host, a small resolver with a hosts table, and a
 * time server on the resolver's address.
 * Nothing else leaves: frames to any other address are dropped before they
 * reach libslirp. One thread per instance drives it, sleeping in poll(). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimSlirp SimSlirp;

/* Addresses in host order. */
typedef struct {
    uint32_t network;    /* default 10.0.2.0 */
    uint32_t netmask;    /* default 255.255.255.0 */
    uint32_t host;       /* the host's loopback as seen by the device, default 10.0.2.2 */
    uint32_t resolver;   /* the resolver's address handed out by DHCP, default 10.0.2.3 */
    uint32_t dhcp_start; /* the device's address, default 10.0.2.15 */
    uint32_t mtu;        /* largest IP packet either way, default 1500 */
    const char* name;    /* for log lines */
} SimSlirpConfig;

void sim_slirp_config_default(SimSlirpConfig* config);

/* Frames towards the device, called on the instance's thread. */
typedef void (*SimSlirpFrameCallback)(const uint8_t* frame, size_t size, void* context);

SimSlirp* sim_slirp_alloc(const SimSlirpConfig* config, SimSlirpFrameCallback output, void* context);
void sim_slirp_free(SimSlirp* slirp);

/* A frame from the device (any thread; queued to the instance's thread). */
void sim_slirp_input(SimSlirp* slirp, const uint8_t* frame, size_t size);

/* Forwards host_address:host_port (host_port 0: a free port) to the device's
 * port. Returns the host port bound, or 0 on failure. */
uint16_t sim_slirp_add_forward(SimSlirp* slirp, bool udp, const char* host_address, uint16_t host_port,
                               uint16_t device_port);
bool sim_slirp_remove_forward(SimSlirp* slirp, bool udp, const char* host_address, uint16_t host_port);

/* The resolver's hosts table: `address` is a dotted quad; names match
 * without regard to case. "host.test" names the host from the start. */
bool sim_slirp_hosts_set(SimSlirp* slirp, const char* name, const char* address);
bool sim_slirp_hosts_remove(SimSlirp* slirp, const char* name);

/* Counters, for tests and the control interface. */
typedef struct {
    uint64_t frames_in;      /* from the device, passed on */
    uint64_t frames_out;     /* towards the device */
    uint64_t frames_dropped; /* from the device, refused by the filter */
    uint64_t dns_answered;
    uint64_t time_answered; /* SNTP requests answered */
} SimSlirpCounters;
void sim_slirp_get_counters(SimSlirp* slirp, SimSlirpCounters* counters);

/* The LAN's time server on the resolver's address, port 123: answers SNTP
 * with the host's clock plus this offset (default 0). */
void sim_slirp_set_time_offset(SimSlirp* slirp, int64_t offset_ms);
int64_t sim_slirp_get_time_offset(SimSlirp* slirp);
/* Answers one SNTP request in a frame from the device (0: not one). */
size_t sim_slirp_answer_time_frame(SimSlirp* slirp, const uint8_t* frame, size_t size, uint8_t* reply, size_t capacity);

/* Answers one DNS query in a frame from the device from the hosts table.
 * Exposed for the fuzz target: returns the reply frame's size (0: not a
 * query for the resolver) written into `reply` of `capacity` bytes. */
size_t sim_slirp_resolve_frame(SimSlirp* slirp, const uint8_t* frame, size_t size, uint8_t* reply, size_t capacity);

#ifdef __cplusplus
}
#endif
