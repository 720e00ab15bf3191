/* The screens over HTTP: one frame on request, or a live stream to up to
 * four WebSocket clients. A frame thread grabs the watched display about ten
 * times a second, compresses it once for every client of that display and
 * wakes them; each client's frame is sent from the web server thread. */
#include "http_api_streaming.h"

#include "../connection_context.h"
#include "../web_server.h"
#include "http_api.h"

#include <cJSON.h>
#include <gui.h>
#include <kivo.h>
#include <network.h>
#include <toolbox/compress/compress.h>

#include <string.h>

#define TAG "HttpStream"

namespace {

constexpr size_t streaming_clients_max = 4;
constexpr size_t front_frame_size = 72 * 16 * 3;
constexpr size_t back_pixels = 160 * 80;
constexpr size_t back_frame_size = back_pixels / 2;
constexpr size_t compressed_buffer_size = 7000;
constexpr uint32_t heartbeat_ms = 10000;
constexpr uint32_t mutex_wait_ms = 10;
constexpr uint32_t frame_period_ms = 100;
constexpr uint32_t frame_thread_stack = 1024;
constexpr uint8_t display_none = 2;

constexpr char frame_headers[] = "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, "
                                 "DELETE\r\nAccess-Control-Allow-Headers: *\r\nContent-Type: image/bmp\r\n";

typedef enum {
    StreamClientStateIdle = 0,
    StreamClientStateActive = 1,
    StreamClientStateRequestingPing = 2,
    StreamClientStateWaitingPong = 3,
    StreamClientStateInvalid = 4,
} StreamClientState;

typedef enum {
    ApiStreamingModeIdle = 0,
    ApiStreamingModeSingleScreen = 1,
    ApiStreamingModeDualScreen = 2,
} ApiStreamingMode;

struct ApiStreamingCtx;

struct StreamClientCtx {
    struct mg_connection* conn;
    unsigned long conn_id;
    struct mg_timer* heartbeat_timer;
    uint8_t display_id; // 0 front, 1 back, 2 none chosen yet
    StreamClientState state;
    ApiStreamingCtx* context;
    StreamClientCtx* next;
};

struct ApiStreamingCtx {
    StreamClientCtx* clients;
    size_t clients_count;
    uint8_t front_clients_count;
    uint8_t back_clients_count;
    ApiStreamingMode mode;
    KivoMutex* mutex; // the buffers, the grabbed display and the counts
    KivoThread* thread;
    volatile bool stop;
    Gui* gui;
    struct mg_mgr* mgr;
    uint8_t display_id; // the display being grabbed
    size_t frame_size;  // of the last compressed frame; 0: none to send
    uint8_t* compressed_buffer;
    uint8_t* raw_buffer;
};

/* The display's frame in its streamed format: the front as the GUI holds it,
 * the back packed to 4-bit grey (first pixel of a pair in the low nibble). */
size_t streaming_copy_frame(Gui* gui, uint8_t display, uint8_t* out) {
    gui_lock(gui);
    if(display == GuiDisplayIdFront) {
        memcpy(out, gui_display_get_frame_buffer(gui, GuiDisplayIdFront), front_frame_size);
    } else {
        const uint8_t* grey = gui_display_get_frame_buffer(gui, GuiDisplayIdBack);
        for(size_t i = 0; i < back_frame_size; i++) {
            out[i] = static_cast<uint8_t>((grey[2 * i] >> 4) | (grey[2 * i + 1] & 0xF0));
        }
    }
    gui_unlock(gui);
    return display == GuiDisplayIdFront ? front_frame_size : back_frame_size;
}

void streaming_update_mode(ApiStreamingCtx* ctx) {
    ctx->mode = ctx->front_clients_count && ctx->back_clients_count ? ApiStreamingModeDualScreen
                : ctx->front_clients_count || ctx->back_clients_count ? ApiStreamingModeSingleScreen
                                                                       : ApiStreamingModeIdle;
}

void streaming_wake_clients(ApiStreamingCtx* ctx, uint8_t display) {
    // The client list belongs to the web server thread: take a copy of the
    // ids under the mutex, which guards the counts the list changes with.
    unsigned long ids[streaming_clients_max];
    size_t count = 0;
    if(kivo_mutex_acquire(ctx->mutex, mutex_wait_ms) != KivoStatusOk) return;
    for(StreamClientCtx* client = ctx->clients; client && count < streaming_clients_max; client = client->next) {
        if(client->display_id == display) ids[count++] = client->conn_id;
    }
    kivo_mutex_release(ctx->mutex);
    for(size_t i = 0; i < count; i++) mg_wakeup(ctx->mgr, ids[i], nullptr, 0);
}

int32_t streaming_frame_thread(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    network_init_current_thread();
    while(!ctx->stop) {
        if(kivo_mutex_acquire(ctx->mutex, mutex_wait_ms) == KivoStatusOk) {
            uint8_t display = ctx->display_id;
            size_t raw = streaming_copy_frame(ctx->gui, display, ctx->raw_buffer);
            size_t compressed = 0;
            bool ok = rle_compress(
                ctx->raw_buffer, raw, ctx->compressed_buffer, compressed_buffer_size,
                display == GuiDisplayIdFront ? 3 : 2, &compressed);
            // A frame that does not fit is not sent (the next cycle tries again); never a cut one.
            ctx->frame_size = ok ? compressed : 0;
            kivo_mutex_release(ctx->mutex);
            if(ok) {
                streaming_wake_clients(ctx, display);
            } else {
                KIVO_LOG_D(TAG, "Frame of display %u does not fit the buffer", display);
            }
        }
        kivo_delay_ms(frame_period_ms);
        if(kivo_mutex_acquire(ctx->mutex, mutex_wait_ms) == KivoStatusOk) {
            if(ctx->mode == ApiStreamingModeDualScreen) {
                ctx->display_id = ctx->display_id == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
            } else if(ctx->mode == ApiStreamingModeSingleScreen) {
                ctx->display_id = ctx->front_clients_count ? GuiDisplayIdFront : GuiDisplayIdBack;
            }
            memset(ctx->raw_buffer, 0, back_frame_size > front_frame_size ? back_frame_size : front_frame_size);
            kivo_mutex_release(ctx->mutex);
        }
    }
    network_deinit_current_thread();
    return 0;
}

void streaming_thread_start(ApiStreamingCtx* ctx) {
    ctx->gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    ctx->raw_buffer = static_cast<uint8_t*>(kivo_malloc(back_frame_size > front_frame_size ? back_frame_size : front_frame_size));
    ctx->compressed_buffer = static_cast<uint8_t*>(kivo_malloc(compressed_buffer_size));
    ctx->frame_size = 0;
    ctx->stop = false;
    ctx->thread = kivo_thread_alloc_ex("FrameUpd", frame_thread_stack, streaming_frame_thread, ctx);
    kivo_thread_start(ctx->thread);
}

void streaming_thread_stop(ApiStreamingCtx* ctx) {
    ctx->stop = true;
    kivo_thread_join(ctx->thread);
    kivo_thread_free(ctx->thread);
    ctx->thread = nullptr;
    kivo_record_close(RECORD_GUI);
    ctx->gui = nullptr;
    kivo_free(ctx->raw_buffer);
    kivo_free(ctx->compressed_buffer);
    ctx->raw_buffer = ctx->compressed_buffer = nullptr;
}

/* ---- one client, on the web server thread ---- */

void streaming_send_text(struct mg_connection* c, const char* text) {
    mg_ws_send(c, text, strlen(text), WEBSOCKET_OP_TEXT);
}

void streaming_heartbeat(void* arg) {
    auto* client = static_cast<StreamClientCtx*>(arg);
    // No answer to the last ping: give up on the client at its next wake-up.
    client->state = client->state == StreamClientStateWaitingPong || client->state == StreamClientStateInvalid
                        ? StreamClientStateInvalid
                        : StreamClientStateRequestingPing;
    mg_wakeup(client->context->mgr, client->conn_id, nullptr, 0);
}

void streaming_on_open(struct mg_connection* c, struct mg_http_message* hm, void* context) {
    (void)hm;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    auto* client = static_cast<StreamClientCtx*>(kivo_malloc(sizeof(StreamClientCtx)));
    client->conn = c;
    client->conn_id = c->id;
    client->display_id = display_none;
    client->state = StreamClientStateIdle;
    client->context = ctx;
    ctx->mgr = c->mgr;
    client->heartbeat_timer = mg_timer_add(c->mgr, heartbeat_ms, MG_TIMER_REPEAT, streaming_heartbeat, client);
    connection_context(c)->context = client;
    if(ctx->clients_count == 0) streaming_thread_start(ctx);
    kivo_check(kivo_mutex_acquire(ctx->mutex, KivoWaitForever) == KivoStatusOk);
    StreamClientCtx** tail = &ctx->clients;
    while(*tail) tail = &(*tail)->next;
    *tail = client;
    ctx->clients_count++;
    kivo_mutex_release(ctx->mutex);
}

uint8_t* streaming_count_of(ApiStreamingCtx* ctx, uint8_t display) {
    return display == GuiDisplayIdFront ? &ctx->front_clients_count : &ctx->back_clients_count;
}

void streaming_choose_display(StreamClientCtx* client, uint8_t display) {
    ApiStreamingCtx* ctx = client->context;
    kivo_check(kivo_mutex_acquire(ctx->mutex, KivoWaitForever) == KivoStatusOk);
    const char* reply = nullptr;
    if(client->display_id == display_none && (client->state == StreamClientStateIdle || client->state == StreamClientStateActive)) {
        // A client that answered a ping before choosing is Active without a
        // display: its first choice is a start all the same.
        (*streaming_count_of(ctx, display))++;
        client->display_id = display;
        client->state = StreamClientStateActive;
        reply = "Start streaming...";
    } else if(client->state == StreamClientStateActive && client->display_id == display) {
        reply = "Same screen ignore";
    } else if(client->state == StreamClientStateActive) {
        (*streaming_count_of(ctx, client->display_id))--;
        (*streaming_count_of(ctx, display))++;
        client->display_id = display;
        reply = "Change screen";
    } else {
        reply = "Unknown client state";
    }
    streaming_update_mode(ctx);
    kivo_mutex_release(ctx->mutex);
    streaming_send_text(client->conn, reply);
}

void streaming_on_message(struct mg_connection* c, struct mg_ws_message* wm, void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    int op = wm->flags & 0x0F;
    if(op == WEBSOCKET_OP_PING || op == WEBSOCKET_OP_PONG) {
        client->state = StreamClientStateActive;
        client->heartbeat_timer->expire = mg_millis() + heartbeat_ms;
        return;
    }
    if(op != WEBSOCKET_OP_TEXT) return;
    cJSON* json = cJSON_ParseWithLength(wm->data.buf, wm->data.len);
    const cJSON* display = cJSON_IsObject(json) ? cJSON_GetObjectItemCaseSensitive(json, "display") : nullptr;
    if(!cJSON_IsNumber(display) || (display->valuedouble != 0 && display->valuedouble != 1)) {
        streaming_send_text(c, "Wrong display value");
    } else {
        streaming_choose_display(client, static_cast<uint8_t>(display->valuedouble));
    }
    cJSON_Delete(json);
}

void streaming_on_wakeup(struct mg_connection* c, struct mg_str* data, void* context) {
    (void)data;
    auto* client = static_cast<StreamClientCtx*>(context);
    ApiStreamingCtx* ctx = client->context;
    switch(client->state) {
    case StreamClientStateActive:
        if(client->display_id == ctx->display_id && kivo_mutex_acquire(ctx->mutex, mutex_wait_ms) == KivoStatusOk) {
            // A client that cannot take more yet skips this frame.
            if(ctx->frame_size > 0 && client->display_id == ctx->display_id && !c->is_full) {
                mg_ws_send(c, ctx->compressed_buffer, ctx->frame_size, WEBSOCKET_OP_BINARY);
            }
            kivo_mutex_release(ctx->mutex);
        }
        break;
    case StreamClientStateRequestingPing:
        client->state = StreamClientStateWaitingPong;
        mg_ws_send(c, "", 0, WEBSOCKET_OP_PING);
        break;
    case StreamClientStateInvalid:
        c->is_closing = 1;
        break;
    default:
        break;
    }
}

void streaming_on_close(struct mg_connection* c, void* context) {
    auto* client = static_cast<StreamClientCtx*>(context);
    if(!client) return;
    ApiStreamingCtx* ctx = client->context;
    kivo_check(kivo_mutex_acquire(ctx->mutex, KivoWaitForever) == KivoStatusOk);
    for(StreamClientCtx** link = &ctx->clients; *link; link = &(*link)->next) {
        if(*link == client) {
            *link = client->next;
            break;
        }
    }
    ctx->clients_count--;
    if(client->display_id != display_none) (*streaming_count_of(ctx, client->display_id))--;
    streaming_update_mode(ctx);
    kivo_mutex_release(ctx->mutex);
    mg_timer_free(&c->mgr->timers, client->heartbeat_timer);
    kivo_free(client);
    if(ctx->clients_count == 0) streaming_thread_stop(ctx);
    connection_context(c)->context = nullptr;
}

} // namespace

extern "C" {

void* http_api_streaming_alloc(void) {
    auto* ctx = static_cast<ApiStreamingCtx*>(kivo_malloc(sizeof(ApiStreamingCtx)));
    ctx->mutex = kivo_mutex_alloc(KivoMutexTypeNormal);
    ctx->display_id = GuiDisplayIdFront;
    return ctx;
}

void http_api_streaming_free(void* context) {
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    kivo_check(ctx->clients == nullptr); // connections close before the server's tables go
    kivo_mutex_free(ctx->mutex);
    kivo_free(ctx);
}

bool http_api_streaming_single_frame_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    (void)context;
    if(!kivo_string_empty(path)) return false;
    char display[4] = {};
    int length = mg_http_get_var(&hm->query, "display", display, sizeof(display));
    if(length != 1 || (display[0] != '0' && display[0] != '1')) {
        http_api_reply_error(c, 400, "Wrong display");
        return true;
    }
    if(!kivo_record_exists(RECORD_GUI)) {
        http_api_reply_error(c, 503, "GUI service not available");
        return true;
    }
    auto* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    auto* frame = static_cast<uint8_t*>(kivo_malloc(back_frame_size > front_frame_size ? back_frame_size : front_frame_size));
    size_t size = streaming_copy_frame(gui, static_cast<uint8_t>(display[0] - '0'), frame);
    kivo_record_close(RECORD_GUI);
    mg_http_reply(c, 200, frame_headers, "%M\r\n", mg_print_base64, static_cast<int>(size), frame);
    kivo_free(frame);
    return true;
}

bool http_api_streaming_ws_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context) {
    if(!kivo_string_empty(path) || mg_http_get_header(hm, "Sec-WebSocket-Key") == nullptr) return false;
    auto* ctx = static_cast<ApiStreamingCtx*>(context);
    if(!kivo_record_exists(RECORD_GUI)) {
        http_api_reply_error(c, 503, "GUI service not available");
        return true;
    }
    if(ctx->clients_count >= streaming_clients_max) {
        http_api_reply_error(c, 400, "Exceed max clients count");
        return true;
    }
    ConnectionContext* cc = connection_context(c);
    cc->ws.on_open = streaming_on_open;
    cc->ws.on_message = streaming_on_message;
    cc->on_close = streaming_on_close;
    cc->on_wakeup = streaming_on_wakeup;
    cc->context = ctx;
    mg_ws_upgrade(c, hm, nullptr);
    return true;
}

} // extern "C"
