#include "fetch.h"

#include <kivo.h>
#include <mongoose.h>
#include <mongoose_glue.h>
#include <network.h>

#include <atomic>
#include <new>
#include <string.h>

#define TAG "FetchClient"

namespace {

constexpr uint32_t fetch_client_stack_size = 8192;
constexpr int fetch_client_poll_ms = 1000;
/* The speed is worked out again after this many pieces of body. */
constexpr uint32_t fetch_client_speed_pieces = 96;
/* A CA bundle larger than this is not one. */
constexpr size_t fetch_client_ca_max_size = 512 * 1024;
constexpr char fetch_client_user_agent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36";

} // namespace

struct FetchClient {
    KivoThread* thread;
    KivoSemaphore* done_poll_semaphore;   // released when the exchange ends
    KivoSemaphore* is_processing_semaphore; // held while a download runs
    char* url;
    FetchClientStatus status;
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    size_t delta_received_bytes;
    uint32_t count_receive_packets;
    std::atomic<bool> exit;
    bool finished;
    bool headers_seen;
    char* ca; // the bundle of an https exchange, while it runs
    FetchClientRawDataCallback raw_data_callback;
    FetchClientHeaderCallback header_callback;
    FetchClientErrorCallback error_callback;
    FetchClientStatusCallback status_callback;
    void* context;
};

namespace {

/* Bytes per second over `bytes` received in `ticks` ticks (+1, so never a division by zero). */
int32_t fetch_client_speed(size_t bytes, uint32_t ticks) {
    double seconds = static_cast<double>(ticks + 1) / kivo_kernel_get_tick_frequency();
    double speed = static_cast<double>(bytes) / seconds;
    return speed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(speed);
}

void fetch_client_report_status(FetchClient* client) {
    if(client->status_callback) {
        client->status_callback(
            client->status.total_download_size,
            client->status.received_download_size,
            client->status.speed_bytes_per_sec,
            client->context);
    }
}

void fetch_client_error(FetchClient* client, const char* text) {
    KIVO_LOG_E(TAG, "%s", text);
    if(client->error_callback) client->error_callback(text, client->context);
}

/* The path and query of a URL, "/" when it has none. */
const char* fetch_client_url_path(const char* url) {
    const char* host = strstr(url, "://");
    host = host ? host + 3 : url;
    const char* path = strchr(host, '/');
    return path ? path : "/";
}

/* The whole CA bundle through the web library's file system, or null. */
char* fetch_client_read_ca(void) {
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    if(!(fs->st(FETCH_CA_BUNDLE_PATH, &size, nullptr) & MG_FS_READ) || size == 0 || size > fetch_client_ca_max_size) {
        return nullptr;
    }
    void* fd = fs->op(FETCH_CA_BUNDLE_PATH, MG_FS_READ);
    if(!fd) return nullptr;
    auto* text = static_cast<char*>(kivo_malloc(size + 1));
    size_t got = fs->rd(fd, text, size);
    fs->cl(fd);
    if(got != size) {
        kivo_free(text);
        return nullptr;
    }
    return text;
}

void fetch_client_on_connect(FetchClient* client, struct mg_connection* c) {
    struct mg_str host = mg_url_host(client->url);
    if(mg_url_is_ssl(client->url)) {
        client->ca = fetch_client_read_ca();
        if(!client->ca) {
            fetch_client_error(client, "Failed to read CA certificate bundle");
            c->is_closing = 1;
            return;
        }
        struct mg_tls_opts opts = {};
        opts.ca = mg_str(client->ca);
        opts.name = host;
        mg_tls_init(c, &opts);
    }
    mg_printf(
        c,
        "GET %s HTTP/1.0\r\nHost: %.*s\r\nUser-Agent: %s\r\nAccept: */*\r\n\r\n",
        fetch_client_url_path(client->url),
        static_cast<int>(host.len),
        host.buf,
        fetch_client_user_agent);
}

void fetch_client_on_headers(FetchClient* client, struct mg_connection* c, struct mg_http_message* hm) {
    if(client->headers_seen) return; // a refused response may be parsed again before it closes
    client->headers_seen = true;
    if(client->header_callback) client->header_callback(hm->head.buf, hm->head.len, client->context);
    int status = mg_http_status(hm);
    if(status < 200 || status > 299) {
        // An error page is not the file asked for.
        char text[48];
        snprintf(text, sizeof(text), "Server answered %d", status);
        fetch_client_error(client, text);
        c->is_closing = 1;
        return;
    }
    client->started_raw_ticks = client->started_download_ticks = kivo_get_tick();
    struct mg_str* length = mg_http_get_header(hm, "Content-Length");
    client->status.total_download_size = length ? static_cast<size_t>(strtoull(length->buf, nullptr, 10)) : 0;
    mg_http_stream(c);
}

void fetch_client_on_piece(FetchClient* client, struct mg_connection* c, const struct mg_str* piece) {
    if(piece->len == 0) {
        c->is_draining = 1; // the whole body is here
        return;
    }
    client->status.received_download_size += piece->len;
    client->delta_received_bytes += piece->len;
    if(++client->count_receive_packets % fetch_client_speed_pieces == 0) {
        uint32_t now = kivo_get_tick();
        client->status.speed_bytes_per_sec =
            fetch_client_speed(client->delta_received_bytes, now - client->started_raw_ticks);
        fetch_client_report_status(client);
        client->started_raw_ticks = now;
        client->delta_received_bytes = 0;
    }
    if(client->raw_data_callback) {
        client->raw_data_callback(reinterpret_cast<const uint8_t*>(piece->buf), piece->len, client->context);
    }
}

void fetch_client_event(struct mg_connection* c, int ev, void* ev_data) {
    auto* client = static_cast<FetchClient*>(c->fn_data);
    switch(ev) {
    case MG_EV_CONNECT:
        fetch_client_on_connect(client, c);
        break;
    case MG_EV_HTTP_HDRS:
        fetch_client_on_headers(client, c, static_cast<struct mg_http_message*>(ev_data));
        break;
    case MG_EV_HTTP_CHUNK:
        fetch_client_on_piece(client, c, static_cast<const struct mg_str*>(ev_data));
        break;
    case MG_EV_ERROR:
        fetch_client_error(client, static_cast<const char*>(ev_data));
        break;
    case MG_EV_POLL:
        if(client->exit.load()) c->is_draining = 1;
        break;
    case MG_EV_CLOSE:
        if(client->started_download_ticks) {
            client->status.speed_bytes_per_sec = fetch_client_speed(
                client->status.received_download_size, kivo_get_tick() - client->started_download_ticks);
            fetch_client_report_status(client);
        }
        client->finished = true;
        break;
    default:
        break;
    }
}

int32_t fetch_client_thread(void* context) {
    auto* client = static_cast<FetchClient*>(context);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    mgr.dns4.url = network_get_dns_server();
    client->finished = false;
    client->headers_seen = false;
    if(!mg_http_connect(&mgr, client->url, fetch_client_event, client)) {
        fetch_client_error(client, "Failed to connect");
        client->finished = true;
    }
    while(!client->finished) mg_mgr_poll(&mgr, fetch_client_poll_ms);
    mg_mgr_free(&mgr);
    kivo_free(client->ca);
    client->ca = nullptr;
    network_deinit_current_thread();
    kivo_semaphore_release(client->done_poll_semaphore);
    kivo_semaphore_release(client->is_processing_semaphore);
    return 0;
}

void fetch_client_join(FetchClient* client) {
    if(!client->thread) return;
    kivo_thread_join(client->thread);
    kivo_thread_free(client->thread);
    client->thread = nullptr;
}

} // namespace

extern "C" {

FetchClient* fetch_client_alloc(void) {
    auto* client = static_cast<FetchClient*>(kivo_malloc(sizeof(FetchClient)));
    new(&client->exit) std::atomic<bool>(false);
    client->done_poll_semaphore = kivo_semaphore_alloc(1, 0);
    client->is_processing_semaphore = kivo_semaphore_alloc(1, 1);
    return client;
}

void fetch_client_free(FetchClient* client) {
    kivo_check(client);
    fetch_client_forced_done(client);
    fetch_client_join(client);
    kivo_semaphore_free(client->done_poll_semaphore);
    kivo_semaphore_free(client->is_processing_semaphore);
    kivo_free(client->url);
    kivo_free(client);
}

void fetch_client_set_context(FetchClient* client, void* context) {
    kivo_check(client);
    client->context = context;
}

void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback) {
    kivo_check(client);
    client->raw_data_callback = callback;
}

void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback) {
    kivo_check(client);
    client->header_callback = callback;
}

void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback) {
    kivo_check(client);
    client->error_callback = callback;
}

void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback) {
    kivo_check(client);
    client->status_callback = callback;
}

void fetch_client_run(FetchClient* client, const char* url) {
    kivo_check(client && url);
    // One exchange at a time: a caller starts the next once the last is done.
    kivo_check(kivo_semaphore_acquire(client->is_processing_semaphore, KivoWaitForever) == KivoStatusOk);
    fetch_client_join(client);
    kivo_free(client->url);
    client->url = kivo_strdup(url);
    client->status = {};
    client->started_raw_ticks = client->started_download_ticks = 0;
    client->delta_received_bytes = 0;
    client->count_receive_packets = 0;
    client->exit.store(false);
    kivo_semaphore_acquire(client->done_poll_semaphore, 0); // a stale end from the last exchange
    client->thread = kivo_thread_alloc_ex("FetchClient", fetch_client_stack_size, fetch_client_thread, client);
    kivo_thread_start(client->thread);
}

bool fetch_client_is_processing_done(FetchClient* client) {
    kivo_check(client);
    return kivo_semaphore_get_count(client->is_processing_semaphore) == 1;
}

void fetch_client_forced_done(FetchClient* client) {
    kivo_check(client);
    client->exit.store(true);
}

} // extern "C"
