/* The web server's thread, root table and event handler. */
#include "web_server.h"
#include "web_server_i.h"

#include "connection_context.h"
#include "http_api/http_api.h"

#include <kivo.h>
#include <network.h>

#include <string.h>

// Serves HTTP and WebSocket connections from one polling loop. The start function builds the
// manager and the handler tree, then polls for ever, and every accepted connection reports its
// events to one handler. That handler sends the headers and message stages through the root table
// and passes the other events to callbacks that a request handler has left in the connection's
// context. Other threads reach the connections only through the manager's wake-up.
#define TAG "WebSrv"

namespace {

// Stays null until the manager and its wake-up pipe are set up.
WebServer* g_server = nullptr;

// The URI in the message is a pointer and a length without a terminating NUL, hence the bounded
// print. The caller frees the string.
KivoString* uri_copy(struct mg_http_message* hm) {
    KivoString* path = kivo_string_alloc();
    kivo_string_cat_printf(path, "%.*s", (int)hm->uri.len, hm->uri.buf);
    return path;
}

} // namespace

extern "C" {

// Order matters: the empty prefix fits any path, so the folder row must stay last or it would take
// GET requests meant for "/api". An OPTIONS request reaches the second row only when the first
// declines it.
const HttpHandler handlers_root[] = {
    {.uri = "/api",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = http_api_root_alloc,
            .ctx_free = http_api_root_free,
            .on_request = http_api_root_callback,
            .on_headers = http_api_root_hdr_callback}},
    {.uri = "/api",
        .method = "OPTIONS",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_options_callback, .on_headers = nullptr}},
    {.uri = "",
        .method = "GET",
        .type = HttpHandlerDir,
        .file = {.path = "/assets/www/", .mime_types_custom = nullptr, .extra_headers = HTTP_API_CORS_HEADERS}},
};
const size_t handlers_root_count = KIVO_COUNT_OF(handlers_root);

void web_server_refuse(struct mg_connection* c, int status, struct mg_str uri) {
    if(uri.len == 0 || mg_match(uri, mg_str("/api#"), nullptr)) {
        http_api_reply_error(c, status, mg_http_status_text(status));
    } else {
        mg_http_reply(c, status, "", "%s\n", mg_http_status_text(status));
    }
}

void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* server = static_cast<WebServer*>(c->fn_data);
    ConnectionContext* cc = connection_context(c);
    switch(ev) {
    case MG_EV_ACCEPT:
        // The device's own bridges keep their connection between requests
        // and write a request as it reaches them: no time-outs for them.
        if(strcmp(c->iface, "lo") == 0) c->head_timeout_ms = c->idle_timeout_ms = 0;
        break;
    case MG_EV_READ:
        // Streamed uploads consume the body themselves.
        if(!c->is_websocket && cc->raw.on_data) cc->raw.on_data(c, &c->recv, cc->context);
        break;
    case MG_EV_CLOSE:
        if(cc->on_close) cc->on_close(c, cc->context);
        break;
    case MG_EV_HTTP_HDRS: {
        KivoString* path = uri_copy(static_cast<struct mg_http_message*>(ev_data));
        http_handle_headers(path, server->handlers, c, static_cast<struct mg_http_message*>(ev_data));
        kivo_string_free(path);
        break;
    }
    case MG_EV_HTTP_MSG: {
        // A connection that a streaming handler took over is its own.
        if(cc->ws.on_open != nullptr) break;
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        KivoString* path = uri_copy(hm);
        if(!http_handle_request(path, server->handlers, c, hm)) http_api_reply_error(c, 400, "Bad Request");
        kivo_string_free(path);
        break;
    }
    case MG_EV_WS_OPEN:
        if(cc->ws.on_open) cc->ws.on_open(c, static_cast<struct mg_http_message*>(ev_data), cc->context);
        break;
    case MG_EV_WS_MSG:
    case MG_EV_WS_CTL:
        if(cc->ws.on_message) cc->ws.on_message(c, static_cast<struct mg_ws_message*>(ev_data), cc->context);
        break;
    case MG_EV_WAKEUP:
        if(cc->on_wakeup) cc->on_wakeup(c, static_cast<struct mg_str*>(ev_data), cc->context);
        break;
    default: break;
    }
}

WebServer* web_server_alloc(void) {
    auto* server = static_cast<WebServer*>(kivo_calloc(1, sizeof(WebServer)));
    mg_log_set(MG_LL_INFO);
    mg_mgr_init(&server->mgr);
    server->mgr.max_conns = WEB_SERVER_MAX_CONNS;
    server->mgr.reserved_conns = WEB_SERVER_RESERVED_CONNS;
    server->mgr.reserved_ifaces = WEB_SERVER_RESERVED_IFACES;
    server->mgr.http_refuse_fn = web_server_refuse;
    server->handlers = http_handlers_list_alloc_from(handlers_root, handlers_root_count);
    return server;
}

void web_server_free(WebServer* server) {
    // The manager goes first: closing its connections raises MG_EV_CLOSE, and an on_close callback
    // may still need a context that the handler list owns.
    mg_mgr_free(&server->mgr);
    http_handlers_list_free(server->handlers);
    kivo_free(server);
}

struct mg_mgr* web_srv_get_mgr(void) {
    kivo_check(g_server);
    return &g_server->mgr;
}

int32_t web_srv_start(void* p) {
    (void)p;
    // The stack runs before any socket is made; this thread uses sockets.
    kivo_record_open(RECORD_NETWORK);
    network_init_current_thread();
    WebServer* server = web_server_alloc();
    if(!mg_wakeup_init(&server->mgr)) KIVO_LOG_E(TAG, "Wake-up pipe failed");
    g_server = server;
    // A failed listen is only logged; the loop still runs, so the manager stays valid for
    // web_srv_get_mgr.
    if(mg_http_listen(&server->mgr, WEB_SERVER_LISTEN_URL, web_server_event_handler, server) == nullptr) {
        KIVO_LOG_E(TAG, "Cannot listen on %s", WEB_SERVER_LISTEN_URL);
    }
    for(;;) mg_mgr_poll(&server->mgr, WEB_SERVER_POLL_MS);
    return 0;
}

} // extern "C"
