#pragma once
/* The server's state and event handler, apart from its thread (tests drive
 * them over in-memory connections). */
#include "http_handler.h"

#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WEB_SERVER_LISTEN_URL "http://0.0.0.0"
#define WEB_SERVER_POLL_MS 1000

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
/* The event handler of every accepted connection; fn_data is the server. */
void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data);

#ifdef __cplusplus
}
#endif
