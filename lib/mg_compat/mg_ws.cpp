/* WebSocket server side: the upgrade (SHA-1 and base64 from OpenSSL) and
 * framing with wslay (masking rules, fragments, ping/pong, close). */
#include "mg_internal.h"

#include <openssl/evp.h>
#include <wslay/wslay.h>

#include <string.h>

namespace {

// Owned by c->ws from mg_ws_upgrade to mg_ws_free. While in_callback is set, ws_flush does
// nothing, so messages sent by an event handler are only queued; mg_ws_cb flushes them once wslay
// has returned.
struct WsState {
    wslay_event_context_ptr ctx;
    bool in_callback; // wslay must not be re-entered from its callbacks
};

ssize_t ws_recv(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user_data) {
    auto* c = static_cast<struct mg_connection*>(user_data);
    if(c->recv.len == 0) {
        // An empty buffer is not the end of the stream: WOULDBLOCK makes wslay keep its partial
        // frame and resume at the next MG_EV_READ.
        wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
        return -1;
    }
    size_t n = len < c->recv.len ? len : c->recv.len;
    memcpy(buf, c->recv.buf, n);
    mg_iobuf_del(&c->recv, 0, n);
    return (ssize_t)n;
}

ssize_t ws_send(wslay_event_context_ptr, const uint8_t* data, size_t len, int, void* user_data) {
    // Messages were admitted whole by mg_ws_send; the frames of one, and
    // wslay's own answers (pong, close), are never cut by the send cap.
    auto* c = static_cast<struct mg_connection*>(user_data);
    mg_iobuf_add(&c->send, c->send.len, data, len);
    return (ssize_t)len;
}

int ws_genmask(wslay_event_context_ptr, uint8_t* buf, size_t len, void*) {
    return mg_random(buf, len) ? 0 : -1;
}

void ws_on_msg(wslay_event_context_ptr, const struct wslay_event_on_msg_recv_arg* arg, void* user_data) {
    auto* c = static_cast<struct mg_connection*>(user_data);
    struct mg_ws_message wm;
    wm.data = mg_str_n(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
    // Bit 128 marks a final frame, as in the wire format, since wslay delivers whole messages:
    // text, opcode 1, gives 129.
    wm.flags = (uint8_t)(128 | arg->opcode);
    mg_call(c, wslay_is_ctrl_frame(arg->opcode) ? MG_EV_WS_CTL : MG_EV_WS_MSG, &wm);
}

// The slots are positional. The three null ones are the per-frame callbacks, not needed because
// messages arrive already assembled.
const wslay_event_callbacks kCallbacks = {ws_recv, ws_send, ws_genmask, nullptr, nullptr, nullptr, ws_on_msg};

WsState* ws_state(struct mg_connection* c) {
    return static_cast<WsState*>(c->ws);
}

/* Sends what wslay queued and closes once both sides said goodbye or the
 * peer broke the protocol. */
void ws_flush(struct mg_connection* c) {
    WsState* ws = ws_state(c);
    if(ws == nullptr || ws->in_callback) return;
    // Draining rather than closing lets the frames already in c->send, such as a close answer,
    // reach the peer.
    if(wslay_event_send(ws->ctx) != 0) c->is_draining = 1;
    if(!wslay_event_want_read(ws->ctx) && !wslay_event_want_write(ws->ctx)) c->is_draining = 1;
}

} // namespace

extern "C" {

void mg_ws_cb(struct mg_connection* c, int ev, void*) {
    WsState* ws = ws_state(c);
    if(ws == nullptr || ev != MG_EV_READ || c->is_draining) return;
    ws->in_callback = true;
    int rv = wslay_event_recv(ws->ctx);
    ws->in_callback = false;
    if(rv != 0) {
        // After a wslay error the position in the stream is lost, so the remaining bytes cannot be
        // read as frames.
        c->recv.len = 0;
        c->is_draining = 1;
    }
    ws_flush(c);
}

void mg_ws_free(struct mg_connection* c) {
    WsState* ws = ws_state(c);
    if(ws == nullptr) return;
    wslay_event_context_free(ws->ctx);
    mg_free(ws);
    c->ws = nullptr;
}

void mg_ws_upgrade(struct mg_connection* c, struct mg_http_message* hm, const char* fmt, ...) {
    struct mg_str* key = mg_http_get_header(hm, "Sec-WebSocket-Key");
    if(key == nullptr) {
        mg_http_reply(c, 426, "", "WS upgrade expected\n");
        c->is_draining = 1;
        return;
    }
    // The accept value is the base64 of SHA-1 over the client's key followed by this fixed text,
    // without its terminator: 20 digest bytes become 28 characters.
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
    EVP_DigestUpdate(md, key->buf, key->len);
    EVP_DigestUpdate(md, kGuid, sizeof(kGuid) - 1);
    EVP_DigestFinal_ex(md, digest, &digest_len);
    EVP_MD_CTX_free(md);
    char accept[64];
    mg_base64_encode(digest, digest_len, accept, sizeof(accept));
    mg_printf(c,
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n",
        accept);
    // The header block is still open here, so fmt can add headers, each ending in its own CRLF.
    // The empty line below closes it.
    if(fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        mg_vprintf(c, fmt, &ap);
        va_end(ap);
    }
    mg_iobuf_add(&c->send, c->send.len, "\r\n", 2);
    auto* ws = static_cast<WsState*>(mg_calloc(1, sizeof(WsState)));
    wslay_event_context_server_init(&ws->ctx, &kCallbacks, c);
    // wslay answers a message longer than this with close status 1009.
    wslay_event_config_set_max_recv_msg_length(ws->ctx, c->mgr->max_ws_msg_size);
    c->ws = ws;
    c->is_websocket = 1;
    c->is_resp = 0;
    c->pfn = mg_ws_cb;
    // Raised last, so a handler can already send: its frames land in c->send behind the 101 reply.
    mg_call(c, MG_EV_WS_OPEN, hm);
}

size_t mg_ws_send(struct mg_connection* c, const void* buf, size_t len, int op) {
    WsState* ws = ws_state(c);
    // 14 bytes is the largest frame header: 2 fixed, 8 for a long length and 4 for a mask.
    // Refusing here means a message is queued whole or not at all.
    if(ws == nullptr || !mg_send_room(c, len + 14)) return 0;
    int rv;
    if(op == WEBSOCKET_OP_CLOSE) {
        const auto* p = static_cast<const uint8_t*>(buf);
        // A close payload starts with its status in big-endian order: bytes 3 and 232 give 1000.
        // With fewer than two bytes the code is 0, and wslay sends a close without a body.
        uint16_t code = len >= 2 ? (uint16_t)(p[0] << 8 | p[1]) : 0;
        rv = wslay_event_queue_close(ws->ctx, code, len > 2 ? p + 2 : nullptr, len > 2 ? len - 2 : 0);
    } else {
        struct wslay_event_msg msg = {(uint8_t)op, static_cast<const uint8_t*>(buf), len};
        rv = wslay_event_queue_msg(ws->ctx, &msg);
    }
    if(rv != 0) return 0;
    ws_flush(c);
    return len;
}

size_t mg_ws_printf(struct mg_connection* c, int op, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vsnprintf(nullptr, 0, fmt, &ap);
    char* text = static_cast<char*>(mg_calloc(1, n + 1));
    mg_vsnprintf(text, n + 1, fmt, &ap);
    va_end(ap);
    size_t sent = mg_ws_send(c, text, n, op);
    // wslay queued its own copy, so the text can go even when the flush was put off by
    // in_callback.
    mg_free(text);
    return sent;
}

} // extern "C"
