/* The session's topics: HTTP requests replayed to the device's own web
 * server over loopback with the response published to the topic the cloud
 * names, front-display frame streams, and focus-timer snapshots both ways. */
#include "mqtt_client_i.h"

#include <gui.h>
#include <kivo.h>
#include <vorn_timer.h>
#include <vorn_timer_snapshot.h>

#include <string.h>

namespace {

constexpr char kBadRequest[] = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
constexpr char kTooLarge[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n"
                             "{\"error\":\"Response too large\"}";

typedef enum { MethodGet = 0, MethodPost = 1, MethodDelete = 2, MethodUnknown = 3 } MqttApiMethod;

struct MqttApiRoute {
    const char* path;
    MqttApiMethod method;
};

const MqttApiRoute mqtt_api_blacklist[] = {
    {"update", MethodPost},
};

struct MqttHttpContext {
    MqttClient* client;
    char* response_topic;
    char* cor_data;
    size_t cor_len;
    char* request_data;
    size_t request_len;
    uint64_t deadline; /* ms: the replay's time limit */
    bool answered;
};

bool ends_with(struct mg_str s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.len >= n && memcmp(s.buf + s.len - n, suffix, n) == 0;
}

char* copy_str(struct mg_str s) {
    auto* out = static_cast<char*>(kivo_malloc(s.len + 1));
    if(s.len) memcpy(out, s.buf, s.len);
    return out;
}

MqttApiMethod method_of(struct mg_str m) {
    if(mg_vcmp(&m, "GET") == 0) return MethodGet;
    if(mg_vcmp(&m, "POST") == 0) return MethodPost;
    if(mg_vcmp(&m, "DELETE") == 0) return MethodDelete;
    return MethodUnknown;
}

} // namespace

extern "C" bool mqtt_api_http_check_request(const char* data, size_t len) {
    struct mg_http_message hm;
    if(mg_http_parse(data, len, &hm) <= 0) return false;
    if(hm.uri.len <= 4 || strncmp(hm.uri.buf, "/api/", 5) != 0) return false;
    struct mg_str rest = mg_str_n(hm.uri.buf + 5, hm.uri.len - 5);
    if(rest.len > 0 && rest.buf[rest.len - 1] == '/') rest.len--;
    MqttApiMethod method = method_of(hm.method);
    for(const MqttApiRoute& route : mqtt_api_blacklist) {
        if(mg_vcmp(&rest, route.path) == 0 && route.method == method) return false;
    }
    // No WebSocket can be tunnelled: an upgrade, or any request with a WebSocket key.
    struct mg_str* connection = mg_http_get_header(&hm, "Connection");
    if(method == MethodGet && connection && mg_vcasecmp(connection, "upgrade") == 0) return false;
    if(mg_http_get_header(&hm, "Sec-WebSocket-Key") != nullptr) return false;
    return true;
}

namespace {

void publish_response(MqttHttpContext* ctx, const char* data, size_t len) {
    struct mg_mqtt_prop prop = {MQTT_PROP_CORRELATION_DATA, 0, {}, mg_str_n(ctx->cor_data, ctx->cor_len)};
    mqtt_client_publish_now(ctx->client, 2, ctx->response_topic, data, len, &prop, 1);
}

void http_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* ctx = static_cast<MqttHttpContext*>(c->fn_data);
    if(ev == MG_EV_CONNECT) {
        mg_send(c, ctx->request_data, ctx->request_len);
    } else if(ev == MG_EV_POLL) {
        if(mg_millis() >= ctx->deadline && !ctx->answered) {
            KIVO_LOG_E("MqttApi", "HTTP timeout");
            c->is_closing = 1;
        }
    } else if(ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        KIVO_LOG_T("MqttApi", "HTTP resp: %u bytes", (unsigned)hm->body.len);
        if(!ctx->answered) {
            ctx->answered = true;
            if(ctx->client->conn) {
                publish_response(ctx, hm->message.buf, hm->message.len);
            } else {
                KIVO_LOG_W("MqttApi", "MQTT died before response is sent");
            }
        }
        c->is_draining = 1;
    } else if(ev == MG_EV_ERROR) {
        // A response over the limit is not buffered: the cloud gets an error instead.
        if(!ctx->answered && strncmp(static_cast<const char*>(ev_data), "response refused: 413", 21) == 0) {
            ctx->answered = true;
            if(ctx->client->conn) publish_response(ctx, kTooLarge, sizeof(kTooLarge) - 1);
        }
    } else if(ev == MG_EV_CLOSE) {
        KIVO_LOG_T("MqttApi", "HTTP close");
        kivo_free(ctx->response_topic);
        kivo_free(ctx->cor_data);
        kivo_free(ctx->request_data);
        kivo_free(ctx);
    }
}

void mqtt_http_api_on_message(MqttClient* client, struct mg_mqtt_message* mm) {
    struct mg_str response_topic = {}, cor_data = {};
    struct mg_mqtt_prop prop;
    size_t ofs = 0;
    while((ofs = mg_mqtt_next_prop(mm, &prop, ofs)) > 0) {
        if(prop.id == MQTT_PROP_RESPONSE_TOPIC && prop.val.len > 0) response_topic = prop.val;
        if(prop.id == MQTT_PROP_CORRELATION_DATA && prop.val.len > 0) cor_data = prop.val;
    }
    if(response_topic.len == 0 || cor_data.len == 0) {
        KIVO_LOG_W("MqttApi", "Missing msg properties");
        return;
    }
    auto* ctx = static_cast<MqttHttpContext*>(kivo_malloc(sizeof(MqttHttpContext)));
    ctx->client = client;
    ctx->response_topic = copy_str(response_topic);
    ctx->cor_data = copy_str(cor_data);
    ctx->cor_len = cor_data.len;
    if(!mqtt_api_http_check_request(mm->data.buf, mm->data.len)) {
        KIVO_LOG_W("MqttApi", "Bad request");
        publish_response(ctx, kBadRequest, sizeof(kBadRequest) - 1);
        kivo_free(ctx->response_topic);
        kivo_free(ctx->cor_data);
        kivo_free(ctx);
        return;
    }
    ctx->request_data = copy_str(mm->data);
    ctx->request_len = mm->data.len;
    ctx->deadline = mg_millis() + MQTT_HTTP_TIMEOUT_MS;
    struct mg_connection* c = mg_http_connect(&client->mgr, MQTT_HTTP_LOOPBACK_URL, http_handler, ctx);
    c->max_body_size = MQTT_HTTP_MAX_RESPONSE;
}

/* ---- screen streaming ---- */

void stream_stop(MqttClient* client) {
    if(client->screen_stream_topic == nullptr) return;
    KIVO_LOG_I("MqttScreenStreaming", "End");
    client->screen_stream_due = 0;
    kivo_free(client->screen_stream_buf);
    kivo_free(client->screen_stream_topic);
    client->screen_stream_buf = nullptr;
    client->screen_stream_topic = nullptr;
}

void stream_tick(MqttClient* client) {
    Gui* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    gui_lock(gui);
    memcpy(client->screen_stream_buf, gui_display_get_frame_buffer(gui, GuiDisplayIdFront), MQTT_SCREEN_FRAME_SIZE);
    gui_unlock(gui);
    kivo_record_close(RECORD_GUI);
    if(client->conn) {
        mqtt_client_publish_now(client, 0, client->screen_stream_topic, client->screen_stream_buf,
                                MQTT_SCREEN_FRAME_SIZE, nullptr, 0);
    } else {
        KIVO_LOG_E("MqttScreenStreaming", "Connection lost");
        stream_stop(client);
    }
}

void mqtt_screen_streaming_on_message(MqttClient* client, struct mg_mqtt_message* mm) {
    if(mm->data.len == 0) {
        stream_stop(client);
        return;
    }
    struct mg_mqtt_prop prop;
    size_t ofs = 0;
    while((ofs = mg_mqtt_next_prop(mm, &prop, ofs)) > 0) {
        if(prop.id != MQTT_PROP_RESPONSE_TOPIC || prop.val.len == 0) continue;
        if(client->screen_stream_topic) {
            kivo_free(client->screen_stream_topic); // retargeted: the timer runs on
            client->screen_stream_topic = copy_str(prop.val);
            continue;
        }
        KIVO_LOG_I("MqttScreenStreaming", "Start");
        client->screen_stream_topic = copy_str(prop.val);
        client->screen_stream_buf = static_cast<uint8_t*>(kivo_malloc(MQTT_SCREEN_FRAME_SIZE));
        client->screen_stream_due = mg_millis(); // the first frame at once
    }
}

/* ---- timer snapshots ---- */

void mqtt_vorn_timer_on_message(struct mg_mqtt_message* mm) {
    char* text = copy_str(mm->data);
    VornTimerSnapshot snapshot = {};
    if(vorn_timer_snapshot_deserialize(&snapshot, text)) {
        VornTimer* timer = static_cast<VornTimer*>(kivo_record_open(RECORD_VORN_TIMER));
        vorn_timer_set_snapshot(timer, &snapshot);
        kivo_record_close(RECORD_VORN_TIMER);
    } else {
        KIVO_LOG_E("MqttVornTimer", "Failed to parse timer snapshot");
    }
    kivo_free(text);
}

void vorn_timer_callback(const void* message, void* context) {
    auto* client = static_cast<MqttClient*>(context);
    const auto* event = static_cast<const VornTimerEvent*>(message);
    if(event->type != VornTimerEventTypeUserInteracted) return;
    char* json = vorn_timer_snapshot_serialize(&event->user_interacted.snapshot);
    // Not waited for: the service thread may itself be waiting on the timer.
    if(json) mqtt_client_publish_async(client, 1, "vorn/snapshot", json, strlen(json));
    kivo_free(json);
}

} // namespace

extern "C" {

void mqtt_topics_on_message(MqttClient* client, struct mg_mqtt_message* mm) {
    if(ends_with(mm->topic, "http-request")) {
        mqtt_http_api_on_message(client, mm);
    } else if(ends_with(mm->topic, "stream-request")) {
        mqtt_screen_streaming_on_message(client, mm);
    } else if(ends_with(mm->topic, "vorn/snapshot")) {
        mqtt_vorn_timer_on_message(mm);
    } else {
        KIVO_LOG_W("MqttTopics", "Unknown topic %.*s", (int)mm->topic.len, mm->topic.buf);
    }
}

void mqtt_topics_on_close(MqttClient* client) {
    stream_stop(client);
}

void mqtt_topics_poll(MqttClient* client, uint64_t now) {
    if(client->screen_stream_topic && now >= client->screen_stream_due) {
        client->screen_stream_due = now + MQTT_SCREEN_STREAM_PERIOD_MS;
        stream_tick(client);
    }
}

void mqtt_vorn_timer_init(MqttClient* client) {
    VornTimer* timer = static_cast<VornTimer*>(kivo_record_open(RECORD_VORN_TIMER));
    client->timer_subscription = kivo_pubsub_subscribe(vorn_timer_get_pubsub(timer), vorn_timer_callback, client);
}

} // extern "C"
