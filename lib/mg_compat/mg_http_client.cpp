/* The HTTP client's streamed body: after the response's headers the body
 * goes to the handler in pieces as it arrives (MG_EV_HTTP_CHUNK), with the
 * framing (a length, chunked coding, or up to the close) removed by
 * http-parser. */
#include "mg_internal.h"

#include <http_parser.h>

#include <string.h>

namespace {

struct HttpStream {
    http_parser parser;
    struct mg_connection* c;
    bool done;   // the parser saw the whole body
    bool ended;  // the handler got the empty piece
    bool failed; // an error was reported
};

int on_body(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<HttpStream*>(p->data);
    struct mg_str piece = mg_str_n(at, len);
    mg_call(st->c, MG_EV_HTTP_CHUNK, &piece);
    return st->c->is_closing ? -1 : 0;
}

int on_complete(http_parser* p) {
    static_cast<HttpStream*>(p->data)->done = true;
    http_parser_pause(p, 1);
    return 0;
}

const http_parser_settings kSettings = [] {
    http_parser_settings s = {};
    s.on_body = on_body;
    s.on_message_complete = on_complete;
    return s;
}();

void finish(struct mg_connection* c, HttpStream* st) {
    if(st->ended) return;
    st->ended = true;
    struct mg_str end = mg_str_n(nullptr, 0);
    mg_call(c, MG_EV_HTTP_CHUNK, &end);
}

void run(struct mg_connection* c, HttpStream* st, const char* buf, size_t len) {
    size_t n = http_parser_execute(&st->parser, &kSettings, buf, len);
    if(st->done) {
        finish(c, st);
    } else if(len == 0 || c->is_closing) {
        return; // the end came early (the caller reports it), or the handler closed it
    } else if(HTTP_PARSER_ERRNO(&st->parser) != HPE_OK || n != len) {
        st->failed = true;
        mg_error(c, "bad response body: %s", http_errno_description(HTTP_PARSER_ERRNO(&st->parser)));
    }
}

void stream_cb(struct mg_connection* c, int ev, void*) {
    auto* st = static_cast<HttpStream*>(c->pfn_data);
    if(st == nullptr) return;
    if(ev == MG_EV_POLL && st->done) finish(c, st);
    if((ev == MG_EV_READ || ev == MG_EV_POLL) && c->recv.len > 0) {
        if(st->done) {
            c->recv.len = 0; // after the response: nothing is expected
            return;
        }
        // The pieces point into the buffer: it is emptied after the handler saw them.
        run(c, st, reinterpret_cast<const char*>(c->recv.buf), c->recv.len);
        c->recv.len = 0;
    } else if(ev == MG_EV_CLOSE) {
        if(!st->done && !st->failed) {
            run(c, st, nullptr, 0); // the end of a body that runs up to the close
            if(!st->done && !st->failed) mg_call(c, MG_EV_ERROR, const_cast<char*>("connection closed mid-body"));
        }
        mg_free(st);
        c->pfn_data = nullptr;
    }
}

} // namespace

extern "C" void mg_http_stream(struct mg_connection* c) {
    struct mg_http_message hm;
    int head = mg_http_parse(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
    if(head <= 0) {
        mg_error(c, "no response head to stream from");
        return;
    }
    auto* st = static_cast<HttpStream*>(mg_calloc(1, sizeof(HttpStream)));
    st->c = c;
    http_parser_init(&st->parser, HTTP_RESPONSE);
    st->parser.data = st;
    // The head once more, so that the parser knows the body's framing.
    http_parser_execute(&st->parser, &kSettings, reinterpret_cast<const char*>(c->recv.buf), (size_t)head);
    mg_iobuf_del(&c->recv, 0, (size_t)head);
    c->pfn = stream_cb;
    c->pfn_data = st;
    if(st->done) c->recv.len = 0; // a response without a body
}
