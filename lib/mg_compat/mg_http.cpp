/* HTTP: parsing with http-parser into the message view, the protocol
 * handler with its limits, replies, variables, and serving files. */
#include "mg_internal.h"

#include <http_parser.h>

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

namespace {

// Turns the bytes in a connection's receive buffer into HTTP messages and writes the replies. On
// each read, and at close, mg_http_cb repeats http_step, which parses the head, checks the limits,
// raises MG_EV_HTTP_HDRS once, waits for the whole body, raises MG_EV_HTTP_MSG and then removes
// the message. The message's strings point into that buffer, so they last until it changes. File
// serving can replace the protocol handler with static_cb, which refills the send buffer as it
// empties and then hands the connection back, along with requests that arrived meanwhile.
struct HeadParse {
    struct mg_http_message* hm;
    size_t count;
    // Tells the start of a new header from another piece of the current name or value.
    bool last_was_value;
    bool headers_done;
    bool over_limit; // more headers than the view holds
};

// The parser may deliver a token in several pieces. As they all lie in one buffer, moving the end
// is enough to join them.
int head_on_url(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<HeadParse*>(p->data);
    if(st->hm->uri.buf == nullptr) st->hm->uri.buf = const_cast<char*>(at);
    st->hm->uri.len = (size_t)(at + len - st->hm->uri.buf);
    return 0;
}

// For a response the reason phrase lands in proto, as in "OK".
int head_on_status(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<HeadParse*>(p->data);
    if(st->hm->proto.buf == nullptr) st->hm->proto.buf = const_cast<char*>(at);
    st->hm->proto.len = (size_t)(at + len - st->hm->proto.buf);
    return 0;
}

int head_on_field(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<HeadParse*>(p->data);
    if(st->count == 0 || st->last_was_value) {
        // Headers beyond the array are dropped and the parse still succeeds; over_limit makes the
        // later callbacks leave the last stored header alone.
        if(st->count >= MG_MAX_HTTP_HEADERS) {
            st->over_limit = true;
            st->last_was_value = false;
            return 0;
        }
        st->hm->headers[st->count++].name = mg_str_n(at, len);
    } else if(!st->over_limit) {
        struct mg_str* name = &st->hm->headers[st->count - 1].name;
        name->len = (size_t)(at + len - name->buf);
    }
    st->last_was_value = false;
    return 0;
}

int head_on_value(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<HeadParse*>(p->data);
    if(!st->over_limit) {
        struct mg_str* value = &st->hm->headers[st->count - 1].value;
        if(!st->last_was_value || value->buf == nullptr) {
            *value = mg_str_n(at, len);
        } else {
            value->len = (size_t)(at + len - value->buf);
        }
    }
    st->last_was_value = true;
    return 0;
}

// Pausing stops the parser at the end of the head, leaving the body untouched. It also sets the
// parser's error code, so success has to be read from headers_done.
int head_on_complete(http_parser* p) {
    static_cast<HeadParse*>(p->data)->headers_done = true;
    http_parser_pause(p, 1);
    return 0;
}

const http_parser_settings kHeadSettings = [] {
    http_parser_settings s = {};
    s.on_url = head_on_url;
    s.on_status = head_on_status;
    s.on_header_field = head_on_field;
    s.on_header_value = head_on_value;
    s.on_headers_complete = head_on_complete;
    return s;
}();

struct BodyParse {
    char* out;     // where the decoded body goes (right after the head)
    size_t len;    // decoded so far
    bool complete;
};

int body_on_body(http_parser* p, const char* at, size_t len) {
    auto* st = static_cast<BodyParse*>(p->data);
    // Source and target can overlap, hence memmove. With a null out the callback just counts.
    if(st->out != nullptr) memmove(st->out + st->len, at, len);
    st->len += len;
    return 0;
}

int body_on_complete(http_parser* p) {
    static_cast<BodyParse*>(p->data)->complete = true;
    // Stops before any following message, so that the parser's return value is the raw length of
    // this one.
    http_parser_pause(p, 1);
    return 0;
}

const http_parser_settings kBodySettings = [] {
    http_parser_settings s = {};
    s.on_body = body_on_body;
    s.on_message_complete = body_on_complete;
    return s;
}();

/* Parses a chunked message whole: its raw length, or 0 while incomplete, or
 * -1 when malformed. With `decode`, the body is moved together right after
 * the head (never ahead of bytes still to be parsed) and its length stored. */
long chunked_message(char* s, size_t len, size_t head_len, bool decode, size_t* body_len) {
    // With a 50-byte head and "5\r\nhello\r\n0\r\n\r\n" after it, the result is 65 and body_len is
    // 5; decoding moves "hello" from offset 53 to 50. Decoding overwrites the chunk framing, so
    // the message cannot be parsed again afterwards.
    BodyParse st = {decode ? s + head_len : nullptr, 0, false};
    http_parser p;
    http_parser_init(&p, HTTP_BOTH);
    p.data = &st;
    size_t n = http_parser_execute(&p, &kBodySettings, s, len);
    // Checked ahead of the error code, which is also set by the pause at the end of a whole
    // message.
    if(st.complete) {
        *body_len = st.len;
        return (long)n;
    }
    return HTTP_PARSER_ERRNO(&p) == HPE_OK ? 0 : -1;
}

// The method field holds the first word of the start line, which in a response is the version,
// such as "HTTP/1.1".
bool is_response(const struct mg_http_message* hm) {
    return hm->method.len >= 5 && mg_ncasecmp(hm->method.buf, "HTTP/", 5) == 0;
}

} // namespace

extern "C" {

int mg_http_parse(const char* s, size_t len, struct mg_http_message* hm) {
    memset(hm, 0, sizeof(*hm));
    HeadParse st = {hm, 0, false, false, false};
    http_parser p;
    http_parser_init(&p, HTTP_BOTH);
    p.data = &st;
    size_t n = http_parser_execute(&p, &kHeadSettings, s, len);
    if(!st.headers_done) {
        memset(hm, 0, sizeof(*hm));
        return HTTP_PARSER_ERRNO(&p) == HPE_OK ? 0 : -1;
    }
    // For "GET / HTTP/1.1\r\n\r\n" the parser returns 17, the index of the last line feed, and the
    // head is 18 bytes long.
    size_t head_len = n + 1; // the parser stops on the last line feed
    if(head_len > len) return -1;
    hm->head = mg_str_n(s, head_len);
    // The request line's tokens, as the buffer holds them.
    size_t i = 0;
    while(i < head_len && s[i] != ' ') i++;
    hm->method = mg_str_n(s, i);
    if(p.type == HTTP_RESPONSE) {
        size_t start = ++i;
        while(i < head_len && s[i] != ' ' && s[i] != '\r' && s[i] != '\n') i++;
        // A response has no URI, so the field carries the status code; mg_http_status reads it
        // from there.
        hm->uri = mg_str_n(s + start, i - start);
    } else {
        const char* uri_end = hm->uri.buf + hm->uri.len;
        // "/a?b=1" becomes the uri "/a" and the query "b=1". uri_end was taken before the cut, so
        // the search for the protocol still starts behind the query.
        const char* q = static_cast<const char*>(memchr(hm->uri.buf, '?', hm->uri.len));
        if(q != nullptr) {
            hm->query = mg_str_n(q + 1, (size_t)(uri_end - q - 1));
            hm->uri.len = (size_t)(q - hm->uri.buf);
        }
        const char* proto = uri_end;
        while(proto < s + head_len && *proto == ' ') proto++;
        const char* proto_end = proto;
        while(proto_end < s + head_len && *proto_end != '\r' && *proto_end != '\n') proto_end++;
        hm->proto = mg_str_n(proto, (size_t)(proto_end - proto));
    }
    size_t body_len = 0;
    if(p.flags & F_CHUNKED) {
        body_len = 0; // known once the whole message is there
    } else if(p.content_length != ULLONG_MAX) {
        // Capped so that adding head_len to it below cannot wrap around to a small message length.
        body_len = p.content_length > SIZE_MAX - head_len ? SIZE_MAX - head_len : (size_t)p.content_length;
    } else if(p.type == HTTP_RESPONSE) {
        // Just what has arrived so far; http_step holds such a response back until the connection
        // closes.
        body_len = len - head_len; // up to the close
    }
    hm->body = mg_str_n(s + head_len, body_len);
    hm->message = mg_str_n(s, head_len + body_len);
    return (int)head_len;
}

// The first match wins, ignoring case. The array was zeroed before parsing, so an empty name marks
// its end.
struct mg_str* mg_http_get_header(struct mg_http_message* hm, const char* name) {
    size_t n = strlen(name);
    for(size_t i = 0; i < MG_MAX_HTTP_HEADERS && hm->headers[i].name.len > 0; i++) {
        struct mg_str* k = &hm->headers[i].name;
        if(k->len == n && mg_ncasecmp(k->buf, name, n) == 0) return &hm->headers[i].value;
    }
    return nullptr;
}

// In "a=1&b=2" the name "b" gives "2". The value is a view into buf and still URL-encoded; a null
// buf in the result means that the name was not found.
struct mg_str mg_http_var(struct mg_str buf, struct mg_str name) {
    struct mg_str entry, k, v, result = mg_str_n(nullptr, 0);
    while(mg_span(buf, &entry, &buf, '&')) {
        if(mg_span(entry, &k, &v, '=') && name.len == k.len && mg_ncasecmp(name.buf, k.buf, k.len) == 0) {
            result = v;
            break;
        }
    }
    return result;
}

// Returns the decoded length, or -2 without an output buffer, -1 without input or name, -4 when
// the variable is absent and -3 when decoding fails. Given room for at least one byte, dst holds
// an empty string after any of these errors.
int mg_http_get_var(const struct mg_str* buf, const char* name, char* dst, size_t dst_len) {
    if(dst != nullptr && dst_len > 0) dst[0] = '\0';
    if(dst == nullptr || dst_len == 0) return -2;
    if(buf->buf == nullptr || name == nullptr || buf->len == 0) return -1;
    struct mg_str v = mg_http_var(*buf, mg_str_s(name));
    if(v.buf == nullptr) return -4;
    int len = mg_url_decode(v.buf, v.len, dst, dst_len, 1);
    if(len < 0) {
        dst[0] = '\0';
        return -3;
    }
    return len;
}

int mg_http_status(const struct mg_http_message* hm) {
    int status = 0;
    for(size_t i = 0; i < hm->uri.len && isdigit((unsigned char)hm->uri.buf[i]); i++) {
        status = status * 10 + (hm->uri.buf[i] - '0');
        // Stops a long run of digits before it can overflow: "12345" ends at 1234. Without a
        // leading digit the result is 0.
        if(status > 999) break;
    }
    return status;
}

bool mg_path_is_sane(const struct mg_str path) {
    for(size_t i = 0; i < path.len; i++) {
        bool segment_start = i == 0 || path.buf[i - 1] == '/' || path.buf[i - 1] == '\\';
        if(segment_start && i + 1 < path.len && path.buf[i] == '.' && path.buf[i + 1] == '.') return false;
    }
    return true;
}

const char* mg_http_status_text(int status_code) {
    switch(status_code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed are sent with this text too, so 418 goes out as "418 OK".
    default: return "OK";
    }
}

void mg_http_reply(struct mg_connection* c, int code, const char* headers, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t body_len = mg_vsnprintf(nullptr, 0, fmt, &ap);
    char head[64];
    size_t head_len = mg_snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\n", code, mg_http_status_text(code));
    size_t headers_len = headers == nullptr ? 0 : strlen(headers);
    char length[40];
    size_t length_len = mg_snprintf(length, sizeof(length), "Content-Length: %lu\r\n\r\n", (unsigned long)body_len);
    // The whole reply or nothing: half a reply would break the connection.
    if(mg_send_room(c, head_len + headers_len + length_len + body_len)) {
        mg_iobuf_add(&c->send, c->send.len, head, head_len);
        mg_iobuf_add(&c->send, c->send.len, headers, headers_len);
        mg_iobuf_add(&c->send, c->send.len, length, length_len);
        size_t at = c->send.len;
        mg_iobuf_add(&c->send, at, nullptr, body_len + 1);
        mg_vsnprintf(reinterpret_cast<char*>(c->send.buf + at), body_len + 1, fmt, &ap);
        c->send.len = at + body_len;
    } else {
        MG_ERROR(("%lu reply %d dropped: send buffer full", c->id, code));
        c->is_draining = 1;
    }
    va_end(ap);
    c->is_resp = 0;
}

/* The request's path from a head that may be incomplete or malformed: what
 * stands between the method and a '?' or the next space, if the request
 * line got that far. */
static struct mg_str request_path(const char* s, size_t len) {
    size_t i = 0;
    while(i < len && s[i] != ' ' && s[i] != '\r' && s[i] != '\n') i++;
    size_t start = ++i;
    while(i < len && s[i] != ' ' && s[i] != '?' && s[i] != '\r' && s[i] != '\n') i++;
    if(start >= len || i >= len) return mg_str_n(nullptr, 0);
    return mg_str_n(s + start, i - start);
}

void mg_http_refuse(struct mg_connection* c, int code, struct mg_str uri) {
    if(c->mgr->http_refuse_fn != nullptr) {
        c->mgr->http_refuse_fn(c, code, uri);
    } else {
        mg_http_reply(c, code, "", "%s\n", mg_http_status_text(code));
    }
}

bool mg_http_check_body(struct mg_connection* c, struct mg_http_message* hm) {
    if(mg_http_get_header(hm, "Content-Length") != nullptr && mg_http_get_header(hm, "Transfer-Encoding") == nullptr) {
        return true;
    }
    // A streamed body needs its length up front: a chunked one would be
    // taken for an empty one.
    MG_DEBUG(("%lu HTTP 411", c->id));
    mg_http_refuse(c, 411, hm->uri);
    c->recv.len = 0;
    c->is_draining = 1;
    c->is_hdrs_sent = 0;
    return false;
}

} // extern "C"

/* ---- The protocol handler ---- */

namespace {

/* The request cannot be taken: answer it and close after the answer. A
 * client's response that breaks a limit is an error event instead. */
void refuse(struct mg_connection* c, int code) {
    if(c->is_client) {
        c->recv.len = 0;
        mg_error(c, "response refused: %d %s", code, mg_http_status_text(code));
        return;
    }
    MG_DEBUG(("%lu HTTP %d", c->id, code));
    mg_http_refuse(c, code, request_path(reinterpret_cast<const char*>(c->recv.buf), c->recv.len));
    c->recv.len = 0;
    c->is_draining = 1;
    c->is_hdrs_sent = 0;
    c->head_ms = 0;
}

/* A client that asked to be told before it sends the body ("Expect:
 * 100-continue", as curl does for large uploads) waits for the interim
 * answer, or a second, before sending it. Asked before the headers event:
 * a handler that takes the body over moves the buffer the view points into. */
bool expects_continue(const struct mg_connection* c, struct mg_http_message* hm, size_t body_have) {
    if(c->is_client) return false;
    struct mg_str* expect = mg_http_get_header(hm, "Expect");
    if(expect == nullptr || mg_strcasecmp(*expect, mg_str("100-continue")) != 0) return false;
    if(mg_strcasecmp(hm->proto, mg_str("HTTP/1.1")) != 0) return false;
    // Nothing to wait for: no body, or it has come already.
    return mg_http_get_header(hm, "Transfer-Encoding") != nullptr || hm->body.len > body_have;
}

/* Given once the request is taken: its headers were accepted and no final
 * answer is on its way. */
void send_continue(struct mg_connection* c) {
    if(c->is_draining || c->is_closing) return;
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    mg_send(c, kContinue, sizeof(kContinue) - 1);
}

/* One request (or response) at the start of the receive buffer: false when it
 * is not whole yet or the connection stops taking requests. */
bool http_step(struct mg_connection* c, bool closing) {
    struct mg_mgr* mgr = c->mgr;
    struct mg_http_message hm;
    char* buf = reinterpret_cast<char*>(c->recv.buf);
    int n = mg_http_parse(buf, c->recv.len, &hm);
    if(n < 0) {
        refuse(c, 400);
        return false;
    }
    if(n == 0) {
        if(c->recv.len > mgr->max_header_size) refuse(c, 431);
        return false;
    }
    if((size_t)n > mgr->max_header_size) {
        refuse(c, 431);
        return false;
    }
    if(!c->is_client && hm.uri.len + hm.query.len > mgr->max_uri_size) {
        refuse(c, 414);
        return false;
    }
    // Answers wait while the peer is not taking what was sent.
    if(!c->is_client && !mg_send_ready(c)) return false;
    c->head_ms = 0;
    bool wants_continue = false; // the headers event was raised in this step and the client waits
    if(!c->is_hdrs_sent) {
        c->is_hdrs_sent = 1;
        wants_continue = expects_continue(c, &hm, c->recv.len - (size_t)n);
        size_t sent_before = c->send.len;
        mg_call(c, MG_EV_HTTP_HDRS, &hm);
        // A handler that answered already has refused the body.
        if(c->send.len != sent_before) wants_continue = false;
        // A handler that took the connection over owns its buffer now.
        if(c->pfn != mg_http_cb || c->is_draining || c->is_closing) {
            if(wants_continue) send_continue(c);
            c->is_hdrs_sent = 0;
            return false;
        }
    }
    struct mg_str* te = mg_http_get_header(&hm, "Transfer-Encoding");
    size_t raw_len;
    if(te != nullptr) {
        // http-parser accepts only "chunked" as the last coding.
        size_t body_len = 0;
        long whole = chunked_message(buf, c->recv.len, (size_t)n, false, &body_len);
        if(whole < 0) {
            refuse(c, 400);
            return false;
        }
        if((whole == 0 ? c->recv.len - (size_t)n : body_len) > c->max_body_size) {
            refuse(c, 413);
            return false;
        }
        if(whole == 0) {
            if(wants_continue) send_continue(c);
            return false;
        }
        chunked_message(buf, c->recv.len, (size_t)n, true, &body_len);
        raw_len = (size_t)whole;
        hm.body.len = body_len;
        hm.message.len = (size_t)n + body_len;
    } else {
        bool till_close = is_response(&hm) && mg_http_get_header(&hm, "Content-Length") == nullptr;
        if(till_close ? c->recv.len - (size_t)n > c->max_body_size : hm.body.len > c->max_body_size) {
            refuse(c, 413);
            return false;
        }
        if(till_close && !closing) return false;
        if(c->recv.len < hm.message.len) {
            // The whole message in one buffer, grown once: never an old and
            // a new copy of a large body at the same time.
            if(c->recv.size < hm.message.len) mg_iobuf_resize(&c->recv, hm.message.len);
            if(wants_continue) send_continue(c);
            return false;
        }
        raw_len = hm.message.len;
    }
    c->is_hdrs_sent = 0;
    mg_call(c, MG_EV_HTTP_MSG, &hm);
    if(c->is_closing) return false;
    mg_iobuf_del(&c->recv, 0, raw_len);
    if(c->recv.len > 0 && !c->is_client) c->head_ms = mg_millis(); // the next request has begun
    if(c->pfn != mg_http_cb) {
        // Upgraded: what follows the request belongs to the new protocol.
        if(c->pfn != nullptr && c->recv.len > 0) {
            long left = (long)c->recv.len;
            c->pfn(c, MG_EV_READ, &left);
        }
        return false;
    }
    return !c->is_draining && c->recv.len > 0;
}

} // namespace

extern "C" void mg_http_cb(struct mg_connection* c, int ev, void*) {
    // Requests that waited for the peer to take our answers go on once it does.
    if(ev == MG_EV_WRITE && (c->recv.len == 0 || !mg_send_ready(c))) return;
    if(ev != MG_EV_READ && ev != MG_EV_CLOSE && ev != MG_EV_WRITE) return;
    if(c->is_draining || c->is_resp) return;
    while(c->recv.len > 0 && http_step(c, ev == MG_EV_CLOSE)) {
    }
    // A response that ends with the connection has been given by now; one
    // whose head or promised body is missing is an error.
    struct mg_http_message hm;
    if(ev == MG_EV_CLOSE && c->is_client && c->recv.len > 0 && c->pfn == mg_http_cb &&
       (c->is_hdrs_sent || mg_http_parse(reinterpret_cast<char*>(c->recv.buf), c->recv.len, &hm) <= 0)) {
        mg_call(c, MG_EV_ERROR, const_cast<char*>("connection closed mid-response"));
    }
}

/* ---- Serving files ---- */

namespace {

// Keys have no dot and are compared without regard to case.
const char* const kMimeTypes[][2] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"mp3", "audio/mpeg"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"bin", "application/octet-stream"},
};

struct mg_str guess_content_type(struct mg_str path, const char* extra) {
    size_t dot = path.len;
    while(dot > 0 && path.buf[dot - 1] != '.' && path.buf[dot - 1] != '/') dot--;
    bool has_ext = dot > 0 && path.buf[dot - 1] == '.';
    struct mg_str ext = has_ext ? mg_str_n(path.buf + dot, path.len - dot) : mg_str_n(nullptr, 0);
    // The caller's "ext=type,ext=type" list comes first, in its order; "*"
    // takes any file, with an extension or without.
    struct mg_str list = mg_str_s(extra), entry, k, v;
    while(extra != nullptr && mg_span(list, &entry, &list, ',')) {
        if(!mg_span(entry, &k, &v, '=') || k.len == entry.len) continue;
        if(mg_vcmp(&k, "*") == 0 || (has_ext && mg_strcasecmp(k, ext) == 0)) return v;
    }
    for(const auto& row : kMimeTypes) {
        if(has_ext && mg_strcasecmp(mg_str_s(row[0]), ext) == 0) return mg_str_s(row[1]);
    }
    return mg_str_s("application/octet-stream");
}

/* A file being sent: refilled as the send buffer drains. */
struct StaticFile {
    // Kept for the whole transfer, so the file system object must outlive it; the serve options
    // themselves need not.
    struct mg_fs* fs;
    void* fd;
    // Bytes of the announced Content-Length that are not queued yet.
    size_t left;
};

/* Tops the send buffer up from the file: true once all of it is queued. */
bool static_fill(struct mg_connection* c, StaticFile* sf) {
    // Keeps memory use flat: reading stops once MG_IO_SIZE bytes wait to be sent. For a file of
    // two and a half times that size, the first call queues one chunk and leaves the rest for
    // later events.
    while(sf->left > 0 && c->send.len < MG_IO_SIZE) {
        char chunk[MG_IO_SIZE];
        size_t want = sf->left < sizeof(chunk) ? sf->left : sizeof(chunk);
        size_t got = sf->fs->rd(sf->fd, chunk, want);
        if(got == 0) {
            // The file shrank under us: the promised length cannot be kept.
            c->is_draining = 1;
            // Ends the transfer as if it were done, so the caller releases the file; the draining
            // connection then closes short of the announced length.
            sf->left = 0;
            break;
        }
        mg_send(c, chunk, got);
        sf->left -= got;
    }
    return sf->left == 0;
}

// Releases the file and puts mg_http_cb back. sf is freed here and must not be used afterwards.
void static_finish(struct mg_connection* c, StaticFile* sf) {
    sf->fs->cl(sf->fd);
    mg_free(sf);
    c->pfn = mg_http_cb;
    c->pfn_data = nullptr;
}

void static_cb(struct mg_connection* c, int ev, void*) {
    auto* sf = static_cast<StaticFile*>(c->pfn_data);
    // The transfer was cut off: the file must be released now, as the connection is about to be
    // freed.
    if(ev == MG_EV_CLOSE) {
        static_finish(c, sf);
        return;
    }
    // Read events are ignored here, so new requests collect in the receive buffer until the file
    // is queued.
    if((ev != MG_EV_WRITE && ev != MG_EV_POLL) || !static_fill(c, sf)) return;
    static_finish(c, sf);
    // Requests that arrived meanwhile wait in the buffer.
    if(c->recv.len > 0 && !c->is_draining) {
        long n = (long)c->recv.len;
        // Called directly, because bytes that have already arrived cause no new read event.
        mg_http_cb(c, MG_EV_READ, &n);
    }
}

void not_found(struct mg_connection* c, const struct mg_http_serve_opts* opts) {
    mg_http_reply(c, 404, opts->extra_headers, "Not found\n");
}

} // namespace

extern "C" {

void mg_http_serve_file(
    struct mg_connection* c, struct mg_http_message* hm, const char* path, const struct mg_http_serve_opts* opts) {
    struct mg_fs* fs = opts->fs;
    size_t size = 0;
    time_t mtime = 0;
    // A missing file system, a missing file and a folder all end in the same 404.
    int flags = fs == nullptr ? 0 : fs->st(path, &size, &mtime);
    void* fd = (flags == 0 || (flags & MG_FS_DIR)) ? nullptr : fs->op(path, MG_FS_READ);
    if(fd == nullptr) {
        not_found(c, opts);
        return;
    }
    char etag[64];
    // Built from the modification time in hex and the size in decimal: 255 and 10 give "ff.10" in
    // quotes. A change in either makes the browser's copy stale.
    mg_snprintf(etag, sizeof(etag), "\"%lx.%lu\"", (unsigned long)mtime, (unsigned long)size);
    struct mg_str* inm = mg_http_get_header(hm, "If-None-Match");
    if(inm != nullptr && mg_strcmp(*inm, mg_str_s(etag)) == 0) {
        // From the open onwards, each way out must close fd or hand it to a StaticFile.
        fs->cl(fd);
        mg_printf(c, "HTTP/1.1 304 Not Modified\r\n%sContent-Length: 0\r\n\r\n",
            opts->extra_headers ? opts->extra_headers : "");
        return;
    }
    struct mg_str type = guess_content_type(mg_str_s(path), opts->mime_types);
    mg_printf(c, "HTTP/1.1 200 OK\r\nContent-Type: %.*s\r\nEtag: %s\r\nContent-Length: %lu\r\n%s\r\n", (int)type.len,
        type.buf, etag, (unsigned long)size, opts->extra_headers ? opts->extra_headers : "");
    // HEAD gets the same headers as GET, with the real Content-Length, but no body.
    if(mg_vcasecmp(&hm->method, "HEAD") == 0 || size == 0) {
        fs->cl(fd);
        return;
    }
    auto* sf = static_cast<StaticFile*>(mg_calloc(1, sizeof(StaticFile)));
    sf->fs = fs;
    sf->fd = fd;
    sf->left = size;
    // A small file goes at once; a larger one as the buffer drains (the
    // request being answered is still in the buffer now: no dispatch here).
    if(static_fill(c, sf)) {
        sf->fs->cl(sf->fd);
        mg_free(sf);
        return;
    }
    // http_step notices the changed handler after the message event and leaves further requests in
    // the buffer.
    c->pfn = static_cb;
    c->pfn_data = sf;
}

void mg_http_serve_dir(struct mg_connection* c, struct mg_http_message* hm, const struct mg_http_serve_opts* opts) {
    char uri[MG_MAX_URI_SIZE];
    int n = mg_url_decode(hm->uri.buf, hm->uri.len, uri, sizeof(uri), 0);
    // Backslashes are refused outright: no file of the web interface has one.
    if(n <= 0 || uri[0] != '/' || memchr(uri, '\0', (size_t)n) != nullptr || memchr(uri, '\\', (size_t)n) != nullptr ||
       !mg_path_is_sane(mg_str_n(uri, (size_t)n))) {
        mg_http_reply(c, 400, opts->extra_headers, "Invalid URI\n");
        return;
    }
    const char* root = opts->root_dir ? opts->root_dir : ".";
    size_t root_len = strlen(root);
    while(root_len > 1 && root[root_len - 1] == '/') root_len--;
    char path[MG_MAX_URI_SIZE + 256];
    if(root_len + (size_t)n + sizeof("index.html") >= sizeof(path)) {
        not_found(c, opts);
        return;
    }
    mg_snprintf(path, sizeof(path), "%.*s%s", (int)root_len, root, uri);
    // The folder itself is asked for without its trailing "/".
    size_t len = strlen(path);
    while(len > 1 && path[len - 1] == '/') path[--len] = '\0';
    int flags = opts->fs ? opts->fs->st(path, nullptr, nullptr) : 0;
    if(flags & MG_FS_DIR) {
        if(uri[n - 1] != '/') {
            // Relative links of the page need the folder's own URL.
            mg_printf(c, "HTTP/1.1 301 Moved Permanently\r\nLocation: %.*s/\r\n%sContent-Length: 0\r\n\r\n",
                (int)hm->uri.len, hm->uri.buf, opts->extra_headers ? opts->extra_headers : "");
            return;
        }
        mg_snprintf(path + len, sizeof(path) - len, "/index.html");
    } else if(uri[n - 1] == '/') {
        not_found(c, opts);
        return;
    }
    mg_http_serve_file(c, hm, path, opts);
}

} // extern "C"
