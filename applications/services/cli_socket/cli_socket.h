#pragma once
/* The TCP transport of the device's shell: every client on port 23 gets a
 * thread, a pipe and a shell of its own. Who may open a shell depends on the
 * interface the connection arrived on: the USB network and the device's own
 * loopback are trusted; the Wi-Fi network follows the HTTP API's access mode. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SOCKET_PORT 23U
/* Each client costs two threads and a pipe. */
#define CLI_SOCKET_MAX_CLIENTS 4U
#define CLI_SOCKET_KEY_TRIES 3U

typedef enum {
    CliSocketOriginLoopback = 0,
    CliSocketOriginUsb = 1,
    CliSocketOriginWifi = 2,
} CliSocketOrigin;

/* The HTTP API's access modes, with their stored numbers. */
typedef enum {
    CliSocketAccessModeDisabled = 0,
    CliSocketAccessModeEnabled = 1,
    CliSocketAccessModeKey = 2,
} CliSocketAccessMode;

/* Answers for the access check; called in the TCP/IP thread (origin) and
 * in client threads (mode, key), so they must not block for long. */
typedef struct {
    /* The interface whose address `local_ip` (an lwIP ip_addr_t) is; the
     * default answers Loopback for 127.0.0.0/8 and Wi-Fi for the rest. */
    CliSocketOrigin (*origin)(const void* local_ip, void* context);
    CliSocketAccessMode (*mode)(void* context);
    bool (*key_matches)(const char* key, void* context);
    void* context;
} CliSocketAccessPolicy;

/* Until a policy is set: loopback addresses are trusted, any other address
 * counts as Wi-Fi, and the mode is "disabled". A null policy restores that. */
void cli_socket_set_access_policy(const CliSocketAccessPolicy* policy);

/* Start hook: waits for the "network" record and listens on port 23. */
void cli_socket_on_system_start(void);
/* Listens on `port`; false when the port cannot be bound. */
bool cli_socket_start(uint16_t port);
/* Clients connected now. */
size_t cli_socket_client_count(void);

#ifdef __cplusplus
}
#endif
