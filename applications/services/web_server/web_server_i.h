#pragma once
/* The server's state and event handler, apart from its thread (tests drive
 * them over in-memory connections). */
#include "http_handler.h"

#include <mongoose.h>
#include <usb_network.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEB_SERVER_LISTEN_URL "http://0.0.0.0"
#define WEB_SERVER_POLL_MS 1000
/* Connections at once, and how many of them only the owner's side may take
 * (the USB network and the device's own loopback bridges): Wi-Fi clients
 * get at most the difference, so none can lock the owner out. */
#define WEB_SERVER_MAX_CONNS 12
#define WEB_SERVER_RESERVED_CONNS 4
#define WEB_SERVER_RESERVED_IFACES USB_NETWORK_INTERFACE_NAME ",lo"

typedef struct {
    HttpHandlersList* handlers; /* the root list */
    struct mg_mgr mgr;
} WebServer;

/* The root table and its size. */
extern const HttpHandler handlers_root[];
extern const size_t handlers_root_count;

/* Sets up the manager (sockets, no wake-up pipe yet) and builds the handler
 * tree (reads the access file: call on a thread of the application
 * "web_server"). */
WebServer* web_server_alloc(void);
void web_server_free(WebServer* server);
/* Answers a request the web library refuses: API paths (and requests whose
 * path is unknown) in the API's form, with the CORS block and a JSON error. */
void web_server_refuse(struct mg_connection* c, int status, struct mg_str uri);
/* The event handler of every accepted connection; fn_data is the server. */
void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data);

#ifdef __cplusplus
}
#endif
