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
/* Whether a message of `len` bytes may be queued now (all of it or none):
 * false sets is_full. */
bool mg_send_room(struct mg_connection* c, size_t len);
/* Answers a request the library refuses (the manager's form, else plain text). */
void mg_http_refuse(struct mg_connection* c, int status, struct mg_str uri);
/* Milliseconds until the next timer is due (at most `ms`). */
int mg_mgr_next_wait(struct mg_mgr* mgr, int ms);

#ifdef __cplusplus
}
#endif
