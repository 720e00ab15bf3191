#pragma once
/* The TCP transport of the device's shell: every client on port 23 gets a
 * thread, a pipe and a shell of its own. Who may open a shell depends on the
 * interface the connection arrived on, decided by the device's one trust
 * rule (network_trust.h): the USB network and the device's own loopback are
 * trusted; the Wi-Fi network follows the HTTP API's access mode. */
#include <core/base.h>
#include <network_trust.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SOCKET_PORT 23U
/* Each client costs two threads and a pipe. The last slot is kept for the
 * trusted side, so Wi-Fi clients cannot lock the owner out. */
#define CLI_SOCKET_MAX_CLIENTS 4U
#define CLI_SOCKET_MAX_UNTRUSTED_CLIENTS (CLI_SOCKET_MAX_CLIENTS - 1U)
#define CLI_SOCKET_KEY_TRIES 3U
/* A client at "Access key: " gets this long for all its tries. */
#define CLI_SOCKET_KEY_TIMEOUT_MS 30000U

/* The HTTP API's access modes, with their stored numbers. */
typedef enum {
    CliSocketAccessModeDisabled = 0,
    CliSocketAccessModeEnabled = 1,
    CliSocketAccessModeKey = 2,
} CliSocketAccessMode;

/* The HTTP API's access setting, kept here as a copy: the web server hands
 * it over at start and after every change. Until then the mode is
 * "disabled". The key is 4 to 10 characters. */
void cli_socket_set_access(CliSocketAccessMode mode, const char* key);

/* Where a connection comes from; called in the TCP/IP thread. The default
 * asks the trust rule with the interface owning the local address and the
 * two addresses. Tests replace it; null restores the default. */
typedef NetworkOrigin (*CliSocketOriginCallback)(const NetworkConnectionInfo* connection, void* context);
void cli_socket_set_origin_callback(CliSocketOriginCallback callback, void* context);

/* Start hook: waits for the "network" record and listens on port 23. */
void cli_socket_on_system_start(void);
/* Listens on `port`; false when the port cannot be bound. */
bool cli_socket_start(uint16_t port);
/* Clients connected now. */
size_t cli_socket_client_count(void);

#ifdef __cplusplus
}
#endif
