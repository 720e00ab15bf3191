#pragma once
/* The user area of each connection, for handlers that keep the connection
 * after the request (WebSockets, streamed uploads, pushed data). All zero
 * means a plain request. */
#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    union {
        struct {
            void (*on_open)(struct mg_connection* c, struct mg_http_message* hm, void* context);
            void (*on_message)(struct mg_connection* c, struct mg_ws_message* wm, void* context);
        } ws;
        struct {
            /* Gets the receive buffer; consumes what it used from c->recv. */
            void (*on_data)(struct mg_connection* c, struct mg_iobuf* data, void* context);
        } raw;
    };
    void (*on_close)(struct mg_connection* c, void* context);
    /* Data pushed from another thread with mg_wakeup. */
    void (*on_wakeup)(struct mg_connection* c, struct mg_str* data, void* context);
    void* context;
} ConnectionContext;

#ifdef __cplusplus
static_assert(sizeof(ConnectionContext) <= MG_DATA_SIZE, "the context lives in the connection's user area");
#endif

static inline ConnectionContext* connection_context(struct mg_connection* c) {
    return (ConnectionContext*)(void*)c->data;
}

#ifdef __cplusplus
}
#endif
