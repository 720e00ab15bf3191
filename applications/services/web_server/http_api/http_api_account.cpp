/* The account area under "/api/account": the cloud connection, the linked
 * account, linking with a PIN from the cloud, unlinking and the profile. */
#include "http_api.h"
#include "http_api_device.h"
#include "../connection_context.h"
#include "../web_server.h"

#include <kivo.h>
#include <mqtt_client.h>

#include <cJSON.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr uint32_t kLinkTimeoutMs = 3000;
constexpr size_t kProfileMax = 63;
const char* const kProfileNames[] = {"dev", "prod", "local", "custom"};

/* What the cloud's PIN event hands to the web server's thread. */
struct LinkPin {
    char code[5];
    uint32_t expires_at;
};

struct LinkCtx {
    MqttClient* client;
    struct mg_connection* connection;
    unsigned long connection_id;
    KivoPubSubSubscription* subscription;
    struct mg_timer* timer;
    bool answered;
};

/* On the MQTT thread: only the wake-up crosses to the connection. */
void link_on_event(const void* message, void* context) {
    const auto* event = static_cast<const MqttClientEvent*>(message);
    auto* ctx = static_cast<LinkCtx*>(context);
    if(event->type != MqttClientEventLinkPin || event->link.pin == nullptr) return;
    LinkPin pin = {};
    strncpy(pin.code, event->link.pin, sizeof(pin.code) - 1);
    pin.expires_at = event->link.expires_at;
    mg_wakeup(web_srv_get_mgr(), ctx->connection_id, &pin, sizeof(pin));
}

void link_on_wakeup(struct mg_connection* c, struct mg_str* data, void* context) {
    auto* ctx = static_cast<LinkCtx*>(context);
    if(ctx->answered || data == nullptr || data->len != sizeof(LinkPin)) return;
    LinkPin pin;
    memcpy(&pin, data->buf, sizeof(pin));
    char code[48];
    snprintf(code, sizeof(code), "\"code\":\"%s\",", pin.code);
    char expires[32];
    snprintf(expires, sizeof(expires), "\"expires_at\":%lu", static_cast<unsigned long>(pin.expires_at));
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{%s%s}\n", code, expires);
    ctx->answered = true;
}

void link_on_timer(void* context) {
    auto* ctx = static_cast<LinkCtx*>(context);
    ctx->timer = nullptr; // a one-shot timer of the manager deletes itself after it ran
    if(ctx->answered) return;
    ctx->answered = true;
    http_api_reply_error(ctx->connection, 500, "PIN request timeout");
}

void link_on_close(struct mg_connection* c, void* context) {
    auto* ctx = static_cast<LinkCtx*>(context);
    if(ctx != nullptr) {
        if(ctx->timer != nullptr) {
            mg_timer_free(&c->mgr->timers, ctx->timer);
            mg_free(ctx->timer);
        }
        kivo_pubsub_unsubscribe(mqtt_client_get_pubsub(ctx->client), ctx->subscription);
        kivo_record_close(RECORD_MQTT);
        kivo_free(ctx);
    }
    memset(connection_context(c), 0, sizeof(ConnectionContext));
}

void reply_json(struct mg_connection* c, cJSON* object) {
    char* text = cJSON_PrintUnformatted(object);
    cJSON_Delete(object);
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "%s\n", text != nullptr ? text : "{}");
    cJSON_free(text);
}

/* The first profile name the text begins ("pr" is "prod"); -1 for none. */
int profile_of(const char* text) {
    size_t length = strlen(text);
    if(length == 0) return -1;
    for(size_t i = 0; i < KIVO_COUNT_OF(kProfileNames); i++) {
        if(strncmp(kProfileNames[i], text, length) == 0) return static_cast<int>(i);
    }
    return -1;
}

} // namespace

extern "C" {

const HttpHandler handlers_account[] = {
    {.uri = "link",
        .method = "POST",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_account_link, .on_headers = nullptr}},
    {.uri = "info",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_account_get_info, .on_headers = nullptr}},
    {.uri = "status",
        .method = "GET",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_account_get_status, .on_headers = nullptr}},
    {.uri = "profile",
        .method = "*",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_account_mqtt_profile, .on_headers = nullptr}},
    {.uri = "",
        .method = "DELETE",
        .type = HttpHandlerCustom,
        .custom = {.ctx_alloc = nullptr, .ctx_free = nullptr, .on_request = http_api_account_unlink, .on_headers = nullptr}},
};
const size_t handlers_account_count = KIVO_COUNT_OF(handlers_account);

HTTP_API_AREA_DEFINE(account)

bool http_api_account_get_status(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<MqttClient> client(RECORD_MQTT);
    if(!client.available(c)) return true;
    MqttClientStatus status = mqtt_client_get_status(client.get());
    const char* text = status == MqttClientStatusError         ? "error"
                       : status == MqttClientStatusNotConnected ? "disconnected"
                                                                : "connected";
    mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"status\":\"%s\"}\n", text);
    return true;
}

bool http_api_account_get_info(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<MqttClient> client(RECORD_MQTT);
    if(!client.available(c)) return true;
    KivoString* id = kivo_string_alloc();
    KivoString* email = kivo_string_alloc();
    KivoString* user_id = kivo_string_alloc();
    mqtt_client_get_session_info(client.get(), id, email, user_id);
    cJSON* object = cJSON_CreateObject();
    bool linked = !kivo_string_empty(id);
    cJSON_AddBoolToObject(object, "linked", linked);
    if(linked) {
        cJSON_AddStringToObject(object, "id", kivo_string_get_cstr(id));
        cJSON_AddStringToObject(object, "email", kivo_string_get_cstr(email));
        cJSON_AddStringToObject(object, "user_id", kivo_string_get_cstr(user_id));
    }
    kivo_string_free(user_id);
    kivo_string_free(email);
    kivo_string_free(id);
    reply_json(c, object);
    return true;
}

bool http_api_account_unlink(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    HttpApiRecord<MqttClient> client(RECORD_MQTT);
    if(!client.available(c)) return true;
    mqtt_client_unlink(client.get());
    http_api_reply_ok(c);
    return true;
}

bool http_api_account_link(const KivoString* path, struct mg_connection* c, struct mg_http_message*, void*) {
    if(!kivo_string_empty(path)) return false;
    auto* client = static_cast<MqttClient*>(http_api_record_open(RECORD_MQTT));
    if(client == nullptr) {
        http_api_reply_error(c, 503, "Service unavailable");
        return true;
    }
    MqttClientStatus status = mqtt_client_get_status(client);
    if(status != MqttClientStatusConnectedNotLinked) {
        kivo_record_close(RECORD_MQTT);
        http_api_reply_error(c, 400, status == MqttClientStatusConnectedLinked ? "Already linked" : "Not connected");
        return true;
    }
    auto* ctx = static_cast<LinkCtx*>(kivo_calloc(1, sizeof(LinkCtx)));
    ctx->client = client;
    ctx->connection = c;
    ctx->connection_id = c->id;
    ConnectionContext* cc = connection_context(c);
    cc->on_close = link_on_close;
    cc->on_wakeup = link_on_wakeup;
    cc->context = ctx;
    ctx->subscription = kivo_pubsub_subscribe(mqtt_client_get_pubsub(client), link_on_event, ctx);
    ctx->timer = mg_timer_add(c->mgr, kLinkTimeoutMs, MG_TIMER_ONCE, link_on_timer, ctx);
    if(!mqtt_client_request_link_pin(client) && !ctx->answered) {
        ctx->answered = true;
        http_api_reply_error(c, 500, "PIN request failed");
    }
    return true;
}

bool http_api_account_mqtt_profile(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void*) {
    if(!kivo_string_empty(path)) return false;
    bool get = mg_vcasecmp(&hm->method, "GET") == 0;
    if(!get && mg_vcasecmp(&hm->method, "POST") != 0) {
        http_api_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    HttpApiRecord<MqttClient> client(RECORD_MQTT);
    if(!client.available(c)) return true;
    if(get) {
        KivoString* url = kivo_string_alloc();
        unsigned profile = static_cast<unsigned>(mqtt_client_get_profile(client.get(), url));
        const char* name = profile < KIVO_COUNT_OF(kProfileNames) ? kProfileNames[profile] : "unknown";
        if(profile == MqttClientProfileCustom) {
            mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"profile\":\"%s\",\"custom_url\":%m}\n", name,
                MG_ESC(kivo_string_get_cstr(url)));
        } else {
            mg_http_reply(c, 200, HTTP_API_JSON_HEADERS, "{\"profile\":\"%s\"}\n", name);
        }
        kivo_string_free(url);
        return true;
    }
    char text[kProfileMax + 1] = {};
    char url[kProfileMax + 1] = {};
    int profile = hm->query.len > 0 && mg_http_get_var(&hm->query, "profile", text, sizeof(text)) > 0 ? profile_of(text) : -1;
    bool has_url = hm->query.len > 0 && mg_http_get_var(&hm->query, "custom_url", url, sizeof(url)) > 0;
    if(profile < 0 || (profile == MqttClientProfileCustom && !has_url)) {
        http_api_reply_error(c, 400, "Bad Request");
        return true;
    }
    mqtt_client_set_profile(
        client.get(), static_cast<MqttClientProfile>(profile), profile == MqttClientProfileCustom ? url : nullptr);
    http_api_reply_ok(c);
    return true;
}

} // extern "C"
