#pragma once
/* The cloud client: one MQTT 5 session with the cloud broker while Wi-Fi is
 * up, the account link, and the session's requests, streams and timer
 * snapshots. Other threads reach it only through these calls. */
#include <core/kivo_string.h>
#include <core/pubsub.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MQTT "MQTT"

typedef enum {
    MqttClientProfileDev = 0,
    MqttClientProfileProd = 1,
    MqttClientProfileLocal = 2,
    MqttClientProfileCustom = 3,
} MqttClientProfile;

typedef enum {
    MqttClientStatusError = 0,
    MqttClientStatusNotConnected = 1,
    MqttClientStatusConnectedNotLinked = 2,
    MqttClientStatusConnectedLinked = 3,
} MqttClientStatus;

typedef enum {
    MqttClientEventStatusChange = 0,
    MqttClientEventLinkPin = 1,
    MqttClientEventLinkDone = 2,
} MqttClientEventType;

typedef struct {
    MqttClientEventType type;
    union {
        MqttClientStatus status;
        struct {
            const char* pin; /* valid only during the callback */
            uint32_t expires_at; /* as sent by the cloud; -1 when absent */
        } link;
    };
} MqttClientEvent;

typedef struct MqttClient MqttClient;

int32_t mqtt_client_start(void* context);

MqttClientStatus mqtt_client_get_status(MqttClient* client);
void mqtt_client_unlink(MqttClient* client);
/* Only while connected and not linked: asks the cloud for a link PIN. */
bool mqtt_client_request_link_pin(MqttClient* client);
void mqtt_client_get_session_info(MqttClient* client, KivoString* id, KivoString* email, KivoString* user_id);
MqttClientProfile mqtt_client_get_profile(MqttClient* client, KivoString* custom_url);
void mqtt_client_set_profile(MqttClient* client, MqttClientProfile profile, const char* custom_url);
/* Publishes to sessions/<session id>/up/v1/<topic> when connected (dropped otherwise). */
void mqtt_client_publish(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size);
KivoPubSub* mqtt_client_get_pubsub(MqttClient* client);

#ifdef __cplusplus
}
#endif
