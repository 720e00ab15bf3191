#pragma once
/* The socket layer beneath the manager (lwIP's sockets on the device and in
 * the simulator). Sockets travel as opaque pointers. */
#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

struct mg_net_ops {
    /* A listening TCP socket, or null. */
    void* (*listen)(const struct mg_addr* addr);
    /* An accepted socket (null when none waits) with both addresses and the
     * name of the interface it arrived on. */
    void* (*accept)(void* listener, struct mg_addr* rem, struct mg_addr* loc, char iface[4]);
    /* A non-blocking connect that has begun, or null. */
    void* (*connect)(const struct mg_addr* addr);
    /* After a connect finished: 0, or the error; fills the local address and interface. */
    int (*connect_result)(void* fd, struct mg_addr* loc, char iface[4]);
    /* Bytes moved; 0 when the socket would block; negative when it is closed or failed. */
    long (*recv)(void* fd, void* buf, size_t len);
    long (*send)(void* fd, const void* buf, size_t len);
    void (*close)(void* fd);
    /* Waits up to `ms` for readiness and sets is_readable and is_writable
     * of each socket connection (and wakes for the wake-up pipe). */
    void (*poll)(struct mg_mgr* mgr, int ms);
    /* The wake-up pipe: made by mg_wakeup_init (null: it failed, and said
     * why), signalled by mg_wakeup (false: the signal could not be sent). */
    void* (*wakeup_open)(void);
    bool (*wakeup_signal)(void* pipe);
    void (*wakeup_drain)(void* pipe);
    void (*wakeup_close)(void* pipe);
    /* A UDP socket connected to `addr` (sends go there, only its datagrams
     * arrive), or null; fills the local address and interface. */
    void* (*udp_connect)(const struct mg_addr* addr, struct mg_addr* loc, char iface[4]);
    /* One datagram; 0 when none waits; negative on failure. */
    long (*udp_recv)(void* fd, void* buf, size_t len);
};

/* lwIP's sockets, when the build has them. */
extern const struct mg_net_ops mg_net_lwip;

#ifdef __cplusplus
}
#endif
