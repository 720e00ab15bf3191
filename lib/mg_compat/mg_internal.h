#pragma once
/* Shared between the library's files. */
#include "mongoose.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol handlers. */
void mg_http_cb(struct mg_connection* c, int ev, void* ev_data);
void mg_ws_cb(struct mg_connection* c, int ev, void* ev_data);
void mg_mqtt_cb(struct mg_connection* c, int ev, void* ev_data);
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
/* Whether the connection has bytes for its socket (the send buffer, or
 * TLS records not yet written). */
bool mg_conn_wants_write(const struct mg_connection* c);
/* The peer's address is known (c->rem): opens the socket. */
void mg_connect_resolved(struct mg_connection* c);
/* A TLS connection's turn in the poll: reads records, runs the handshake,
 * decrypts into c->recv (MG_EV_READ), encrypts c->send and writes. */
void mg_tls_poll_io(struct mg_connection* c);
/* TLS records waiting for the socket. */
bool mg_tls_pending_out(const struct mg_connection* c);

#ifdef __cplusplus
}
#endif
