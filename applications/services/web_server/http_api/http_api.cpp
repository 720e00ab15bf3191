/* The API root: its list, the headers-stage checks and the replies. */
#include "http_api.h"
#include "http_api_device.h"

#include <kivo.h>
#include <network_trust.h>

#include <string.h>

#include <atomic>

#define TAG "HttpApi"

namespace {

bool is_websocket_upgrade(struct mg_http_message* hm) {
    return mg_vcasecmp(&hm->method, "GET") == 0 && mg_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}

/* The query as it may be logged: the values of keys and tokens are hidden. */
KivoString* redacted_query(struct mg_str query) {
    static const char* const kSecret[] = {"x-api-token", "key"};
    KivoString* text = kivo_string_alloc();
    struct mg_str rest = query, entry;
    bool first = true;
    while(mg_span(rest, &entry, &rest, '&')) {
        if(!first) kivo_string_push_back(text, '&');
        first = false;
        // An empty entry ("a&&b", a leading "&") is not split: the name stays empty.
        struct mg_str name = entry, value = mg_str_n(nullptr, 0);
        // mg_span also succeeds when there is no '=', and then the name is the whole entry; only a
        // shorter name proves that a value follows. So a bare "key" is logged as it is, while
        // "key=ab12&v=1" becomes "key=***&v=1".
        bool has_value = mg_span(entry, &name, &value, '=') && name.len < entry.len;
        bool secret = false;
        for(const char* key : kSecret) secret = secret || mg_strcasecmp(name, mg_str(key)) == 0;
        if(secret && has_value) {
            kivo_string_cat_printf(text, "%.*s=***", (int)name.len, name.buf);
        } else {
            kivo_string_cat_printf(text, "%.*s", (int)entry.len, entry.buf);
        }
    }
    return text;
}

/* A refusal at the headers stage: the body is neither read nor dispatched. */
bool refuse_request(struct mg_connection* c, struct mg_http_message* hm, int status, const char* text) {
    size_t head_len = hm->head.len;
    http_api_reply_error(c, status, text);
    // The fields of hm point into the receive buffer, so they must not be used after this; the
    // head length was taken beforehand for that reason.
    mg_iobuf_del(&c->recv, 0, head_len);
    // Without the protocol handler, body bytes that still arrive are not parsed as HTTP. Draining
    // sends the queued reply and then closes the connection.
    c->pfn = nullptr;
    c->is_draining = 1;
    return true;
}

/* Refusals of outside clients: a warning at most every few seconds, with the
 * number refused meanwhile, so a client cannot flood the log. */
NetworkRefusalLog g_refusal_log = {};

// Must run before refuse_request, which removes the bytes that the method and URI point to. Both
// are printed by length because they are not NUL-terminated.
void log_refusal(struct mg_connection* c, struct mg_http_message* hm, int status) {
    uint32_t suppressed = 0;
    if(!network_trust_refusal_log_due(&g_refusal_log, &suppressed)) return;
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&c->rem.ip.ip4);
    KIVO_LOG_W(TAG, "Refused %d: %.*s %.*s from %u.%u.%u.%u on \"%s\" (%lu more refused before)", status,
        (int)hm->method.len, hm->method.buf, (int)KIVO_MIN(hm->uri.len, (size_t)64), hm->uri.buf, ip[0], ip[1], ip[2],
        ip[3], c->iface, (unsigned long)suppressed);
}

bool path_is(const KivoString* path, const char* text) {
    return kivo_string_equal_str(path, text);
}

std::atomic<uint32_t> g_record_wait_ms{HTTP_API_RECORD_WAIT_MS};

} // namespace

uint32_t http_api_record_wait_ms(void) {
    return g_record_wait_ms.load(std::memory_order_relaxed);
}

void http_api_set_record_wait_ms(uint32_t ms) {
    g_record_wait_ms.store(ms, std::memory_order_relaxed);
}

extern "C" {

// The text is put between the quotes as it stands, so callers must pass one that needs no JSON
// escaping.
void http_api_reply_error(struct mg_connection* c, int status, const char* text) {
    mg_http_reply(c, status, HTTP_API_JSON_HEADERS, "{\"error\":\"%s\"}\n", text);
}

void http_api_reply_ok(struct mg_connection* c) {
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"result\":\"OK\"}\n");
}

void* http_api_root_alloc(void) {
    auto* ctx = static_cast<ApiRootCtx*>(kivo_calloc(1, sizeof(ApiRootCtx)));
    ctx->access_key = kivo_string_alloc();
    http_api_access_load(ctx);
    ctx->handlers = http_handlers_list_alloc_from(handlers_api_root, handlers_api_root_count);
    return ctx;
}

void http_api_root_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    http_handlers_list_free(ctx->handlers);
    kivo_string_free(ctx->access_key);
    kivo_free(ctx);
}

bool http_api_is_trusted_connection(const struct mg_connection* c) {
    // A device bridge relaying for a peer it does not vouch for (an unpaired
    // phone over BLE) is known by its registered port, checked per request
    // so that a link paired or unpaired meanwhile counts at once.
    NetworkConnectionInfo connection = {
        c->iface, c->loc.ip.ip4, c->rem.ip.ip4, network_trust_relay_flags(c->iface, c->rem.port)};
    return network_trust_connection_is_trusted(&connection);
}

// The first rule that applies decides: a GET of the version or the access setting is open to
// everyone, a trusted connection needs no key, and only then does the mode count. In key mode an
// untrusted POST to "access" therefore needs the key, though a GET does not.
int http_api_access_status(
    const ApiRootCtx* ctx, const KivoString* path, struct mg_connection* c, struct mg_http_message* hm) {
    bool get = mg_vcasecmp(&hm->method, "GET") == 0;
    if(get && (path_is(path, "version") || path_is(path, "access"))) return 0;
    if(http_api_is_trusted_connection(c)) return 0;
    switch(ctx->access_mode) {
    case HttpApiAccessModeEnabled: return 0;
    case HttpApiAccessModeKey: {
        // Compared on the decoded bytes: a key holding NUL is never the stored text.
        struct mg_str key;
        // Sits outside the branch because key may point into it until the check below. It holds
        // ten characters and the NUL; a longer value makes mg_http_get_var fail, which gives 403.
        char query_key[HTTP_API_ACCESS_KEY_MAX + 1];
        // Browser scripts cannot add headers to a WebSocket handshake, so there the key is taken
        // from the query.
        if(is_websocket_upgrade(hm)) {
            int n = mg_http_get_var(&hm->query, "x-api-token", query_key, sizeof(query_key));
            if(n < 0) return 403;
            key = mg_str_n(query_key, (size_t)n);
        } else {
            struct mg_str* header = mg_http_get_header(hm, "X-API-Token");
            if(header == nullptr) return 403;
            key = *header;
        }
        switch(network_trust_check_key(c->rem.ip.ip4, kivo_string_get_cstr(ctx->access_key), key.buf, key.len)) {
        case NetworkKeyResultMatch: return 0;
        case NetworkKeyResultBackoff: return 429;
        default: return 403;
        }
    }
    // Covers the disabled mode and any value outside the enum, so an unexpected mode refuses.
    default: return 403;
    }
}

bool http_api_is_access_allowed(
    const ApiRootCtx* ctx, const KivoString* path, struct mg_connection* c, struct mg_http_message* hm) {
    return http_api_access_status(ctx, path, c, hm) == 0;
}

// Only the major number is compared: with major 4, "4" and "4.9.1" pass, "5.0" gives 405 and "4x"
// gives 400. A request that names no version is accepted.
int http_api_is_version_allowed(struct mg_http_message* hm) {
    if(mg_match(hm->uri, mg_str("*/version"), nullptr)) return 0;
    struct mg_str version;
    char query_version[8];
    if(is_websocket_upgrade(hm)) {
        int n = mg_http_get_var(&hm->query, "x-api-sem-ver", query_version, sizeof(query_version));
        if(n < 0) return 0;
        version = mg_str_n(query_version, (size_t)n);
    } else {
        struct mg_str* header = mg_http_get_header(hm, "X-API-Sem-Ver");
        if(header == nullptr) return 0;
        version = *header;
    }
    // mg_span leaves major untouched for an empty version, so it needs a defined empty value for
    // the test below, which also refuses ".1".
    struct mg_str major = mg_str_n(nullptr, 0);
    mg_span(version, &major, nullptr, '.');
    if(version.len == 0 || major.len == 0) return 400;
    // A decimal number of one byte; leading zeros do not count ("004" is 4).
    unsigned value = 0;
    for(size_t i = 0; i < major.len; i++) {
        if(major.buf[i] < '0' || major.buf[i] > '9') return 400;
        value = value * 10 + (unsigned)(major.buf[i] - '0');
        // Tested at every digit, so the value is at most 255 before the next step and cannot
        // overflow: 2559 is the most it can reach.
        if(value > 255) return 400;
    }
    return value == HTTP_API_SEMVER_MAJOR ? 0 : 405;
}

bool http_api_root_hdr_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    KIVO_LOG_D(TAG, "%.*s %.*s", (int)hm->method.len, hm->method.buf, (int)hm->uri.len, hm->uri.buf);
    if(hm->query.len > 0) {
        KivoString* query = redacted_query(hm->query);
        KIVO_LOG_D(TAG, "Query %s", kivo_string_get_cstr(query));
        kivo_string_free(query);
    }
    // Access is settled before the version, so a client without the key gets 403 even when its
    // version is wrong too.
    switch(http_api_access_status(ctx, path, c, hm)) {
    case 0: break;
    case 429:
        log_refusal(c, hm, 429);
        return refuse_request(c, hm, 429, "Too Many Requests");
    default:
        log_refusal(c, hm, 403);
        return refuse_request(c, hm, 403, "Forbidden");
    }
    switch(http_api_is_version_allowed(hm)) {
    case 0: break;
    case 405: return refuse_request(c, hm, 405, "Incompatible API version");
    default: return refuse_request(c, hm, 400, "Bad Request");
    }
    return http_handle_headers(path, ctx->handlers, c, hm);
}

bool http_api_root_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    // The access endpoint is tried first, on a trimmed copy because path is const: "access/x" is
    // handed on as "x". If it declines, the full path goes to the root list. The key is not
    // checked here; that belongs to the headers stage.
    if(kivo_string_start_with_str(path, "access")) {
        KivoString* rest = kivo_string_alloc_set(path);
        kivo_string_right(rest, strlen("access"));
        if(kivo_string_start_with_str(rest, "/")) kivo_string_right(rest, 1);
        bool handled = http_api_access_callback(rest, c, hm, ctx);
        kivo_string_free(rest);
        if(handled) return true;
    }
    return http_handle_request(path, ctx->handlers, c, hm);
}

// A browser's preflight carries no custom headers such as X-API-Token, so this answers with the
// CORS block without looking at key or version.
bool http_api_options_callback(const KivoString*, struct mg_connection* c, struct mg_http_message*, void*) {
    mg_http_reply(c, 200, HTTP_API_CORS_HEADERS, "%s", "");
    return true;
}

} // extern "C"
