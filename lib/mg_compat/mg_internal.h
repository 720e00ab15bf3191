#pragma once
/* Shared between the library's files. */
#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol handlers. */
void mg_http_cb(struct mg_connection* c, int ev, void* ev_data);
void mg_ws_cb(struct mg_connection* c, int ev, void* ev_data);
/* Releases the connection's WebSocket state. */
void mg_ws_free(struct mg_connection* c);
/* How many received bytes the connection may hold before reading pauses. */
size_t mg_conn_recv_limit(const struct mg_connection* c);
/* Whether the manager should read the connection's socket now. */
bool mg_conn_wants_read(const struct mg_connection* c);
/* Milliseconds until the next timer is due (at most `ms`). */
int mg_mgr_next_wait(struct mg_mgr* mgr, int ms);

#ifdef __cplusplus
}
#endif
