#pragma once
/* The cloud client's state and its parts: the session (mqtt_client.cpp),
 * the TLS set-up (mqtt_client_tls.cpp) and the session topics
 * (mqtt_topics.cpp). */
#include "mqtt_client.h"

#include <mongoose.h>
#include <tls_crypto_client.h>

#include <core/event_flag.h>

#include <core/kivo_string.h>

#define MQTT_CLIENT_TAG "MqttClient"
#define MQTT_CLIENT_CONFIG_PATH "/data/config.json"
#define MQTT_CLIENT_SESSION_PATH "/data/session.json"
#define MQTT_CLIENT_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"
#define MQTT_CLIENT_CUSTOM_CERT_PATH "/assets/device.crt"
#define MQTT_CLIENT_CUSTOM_CA_PATH "/assets/signing-ca.crt"
#define MQTT_CLIENT_CUSTOM_KEY_PATH "/assets/device.key"

/* The maker's brokers (build settings; in this build both name the same one). */
#ifndef MQTT_CLIENT_DEV_URL
#define MQTT_CLIENT_DEV_URL "mqtts://mqtt.plumo.example:8883"
#endif
#ifndef MQTT_CLIENT_PROD_URL
#define MQTT_CLIENT_PROD_URL "mqtts://mqtt.plumo.example:8883"
#endif
#define MQTT_CLIENT_LOCAL_URL "mqtt://10.0.4.21:1883"

#define MQTT_CLIENT_RECONNECT_MIN_MS 2000
#define MQTT_CLIENT_RECONNECT_MAX_MS 60000
#define MQTT_CLIENT_PING_MS 600000
#define MQTT_CLIENT_POLL_MS 100
#define MQTT_CLIENT_URL_SIZE 128
/* The largest packet the session takes (requests with their bodies). */
#define MQTT_CLIENT_MAX_PACKET 20480
/* The token's sealing label. */
#define MQTT_CLIENT_TOKEN_LABEL "plumo cloud token v1"
/* The loopback replay of an HTTP request: its time limit, and the largest
 * response it hands back (a larger one is answered with an error). */
#define MQTT_HTTP_TIMEOUT_MS 5000
#define MQTT_HTTP_MAX_RESPONSE 16384
#define MQTT_HTTP_LOOPBACK_URL "http://127.0.0.1:80"
#define MQTT_SCREEN_STREAM_PERIOD_MS 500
#define MQTT_SCREEN_FRAME_SIZE 3456
/* QoS 1 and 2 publishes are kept until their flow ends (PUBACK, PUBCOMP) and
 * published again after a lost connection; at most this much is kept. */
#define MQTT_CLIENT_OUTBOX_MAX_BYTES 32768

typedef enum {
    MqttClientMessageWifiStateChange = 0,
    MqttClientMessageGetStatus = 1,
    MqttClientMessageUnlink = 2,
    MqttClientMessageRequestPin = 3,
    MqttClientMessageGetSessionInfo = 4,
    MqttClientMessageGetProfile = 5,
    MqttClientMessageSetProfile = 6,
    MqttClientMessagePublish = 7,
    /* Ours: a publish not waited for; the service frees the arguments and their data. */
    MqttClientMessagePublishOwned = 8,
} MqttClientMessageType;

typedef struct {
    KivoString* id;
    KivoString* email;
    KivoString* user_id;
} MqttClientSessionInfoArgs;

typedef struct {
    MqttClientProfile* profile;
    KivoString* custom_url;
} MqttClientGetProfileArgs;

typedef struct {
    MqttClientProfile profile;
    const char* custom_url;
} MqttClientSetProfileArgs;

typedef struct {
    uint8_t qos;
    const char* topic;
    const void* data;
    size_t size;
} MqttClientPublishArgs;

/* 24 bytes on the device. */
typedef struct {
    MqttClientMessageType type;
    KivoApiLock lock; /* null: not waited for */
    union {
        int wifi_state;
        MqttClientStatus* status;
        bool* result;
        MqttClientSessionInfoArgs* session_info;
        MqttClientGetProfileArgs* get_profile;
        MqttClientSetProfileArgs* set_profile;
        MqttClientPublishArgs* publish;
    };
} MqttClientMessage;

/* A QoS 1 or 2 publish whose flow has not ended. */
typedef struct MqttOutboxEntry {
    struct MqttOutboxEntry* next;
    uint16_t id; /* its packet id on the current connection; 0: to be published (again) */
    uint8_t qos;
    uint32_t session_gen; /* the session it belongs to */
    size_t bytes; /* what it holds, counted against the limit */
    char* topic;
    uint8_t* data;
    size_t size;
    struct mg_mqtt_prop* props; /* their texts are copies, in the same allocation */
    size_t num_props;
} MqttOutboxEntry;

struct MqttClient {
    KivoPubSub* pubsub;
    struct mg_mgr mgr;
    struct mg_connection* conn;
    MqttClientProfile profile_id;
    char server_addr[MQTT_CLIENT_URL_SIZE];
    bool use_tls;
    uint64_t reconnect_due; /* ms; 0: not armed */
    uint32_t reconnect_delay;
    unsigned long wakeup_id;
    uint64_t ping_due;
    bool ping_enabled;
    MqttClientStatus status;
    bool is_wifi_up;
    bool is_linked;
    bool fast_reconnect;
    char* ca_bundle;
    char device_serial[25];
    KivoString* client_id;
    KivoString* session_id;
    KivoString* link_token;
    /* TLS: the co-processor's key and certificates, or the custom files. */
    TlsCryptoClient* tls_crypto;
    struct mg_tls_signer signer;
    char* own_cert;
    char* own_key;
    /* Screen streaming and HTTP bridge state (mqtt_topics.cpp). */
    char* screen_stream_topic;
    uint8_t* screen_stream_buf;
    uint64_t screen_stream_due;
    void* wifi_subscription;
    void* timer_subscription;
    /* Unacknowledged publishes, oldest first; the session's generation changes
     * with a link, an unlink or a profile change (older entries are dropped). */
    MqttOutboxEntry* outbox;
    size_t outbox_bytes;
    uint32_t session_gen;
};

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the session (mqtt_client.cpp) ---- */
MqttClient* mqtt_client_alloc(void);
/* Tests: a client on a manager without sockets (in-memory connections), no
 * session loaded and nothing read from the card. */
MqttClient* mqtt_client_alloc_detached(void);
/* The handler of the session's connection. */
void mqtt_client_event_handler(struct mg_connection* c, int ev, void* ev_data);
void mqtt_client_free(MqttClient* client);
/* One turn of the service loop: the manager's poll and the client's timers. */
void mqtt_client_poll(MqttClient* client, int ms);
void mqtt_client_apply_profile(MqttClient* client, MqttClientProfile profile);
void mqtt_client_load_session(MqttClient* client);
/* The next reconnect delay after one of `delay` ms: doubled, at most 60 s. */
uint32_t mqtt_client_next_delay(uint32_t delay);
/* Simulator and tests: the URL of the built-in profiles instead of the build setting. */
void mqtt_client_set_builtin_url(const char* url);
const char* mqtt_client_builtin_url(MqttClientProfile profile);

/* ---- TLS (mqtt_client_tls.cpp) ---- */
/* At TCP connect: trust, own credentials, TLS 1.3 only. False: closed. */
bool mqtt_client_tls_setup(MqttClient* client, struct mg_connection* c);
void mqtt_client_tls_free(MqttClient* client);

/* ---- session topics (mqtt_topics.cpp) ---- */
void mqtt_topics_on_message(MqttClient* client, struct mg_mqtt_message* mm);
void mqtt_topics_on_close(MqttClient* client);
void mqtt_topics_poll(MqttClient* client, uint64_t now);
void mqtt_vorn_timer_init(MqttClient* client);
/* Whether a request may be replayed to the device's API. */
bool mqtt_api_http_check_request(const char* data, size_t len);
/* A session publish from a thread that must not wait (the focus timer's):
 * the data is copied, the call returns at once. */
void mqtt_client_publish_async(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size);
/* Publishes on the service thread (nothing without a connection). QoS 1 and 2
 * publishes stay in the outbox until acknowledged, and are published again
 * (as new messages: the session starts clean) once a new connection has
 * subscribed, unless the session changed meanwhile. */
void mqtt_client_publish_now(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size,
                             struct mg_mqtt_prop* props, size_t num_props);

#ifdef __cplusplus
}
#endif
