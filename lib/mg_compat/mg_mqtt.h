#pragma once
/* MQTT client (3.1.1 and 5) under the library's names, included by
 * mongoose.h: the codec, the login, subscriptions, publishing at QoS 0, 1
 * and 2 with every acknowledgement flow in both directions, pings and MQTT 5
 * properties. A connection made by mg_mqtt_connect parses what arrives,
 * answers the broker's PUBLISH (PUBACK, or PUBREC then PUBCOMP on its
 * PUBREL) and PUBREC (PUBREL) by itself, and gives its handler:
 *   MG_EV_MQTT_OPEN  int* the CONNACK's reason code (0: accepted)
 *   MG_EV_MQTT_MSG   struct mg_mqtt_message* for each PUBLISH received
 *   MG_EV_MQTT_CMD   struct mg_mqtt_message* for every packet received
 * A packet larger than the connection's max_body_size (or malformed) is an
 * MG_EV_ERROR and closes the connection: nothing larger is ever buffered.
 * An MQTT 5 login tells the broker that limit (Maximum Packet Size). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct mg_connection;
struct mg_mgr;

#define MQTT_CMD_CONNECT 1
#define MQTT_CMD_CONNACK 2
#define MQTT_CMD_PUBLISH 3
#define MQTT_CMD_PUBACK 4
#define MQTT_CMD_PUBREC 5
#define MQTT_CMD_PUBREL 6
#define MQTT_CMD_PUBCOMP 7
#define MQTT_CMD_SUBSCRIBE 8
#define MQTT_CMD_SUBACK 9
#define MQTT_CMD_UNSUBSCRIBE 10
#define MQTT_CMD_UNSUBACK 11
#define MQTT_CMD_PINGREQ 12
#define MQTT_CMD_PINGRESP 13
#define MQTT_CMD_DISCONNECT 14
#define MQTT_CMD_AUTH 15

#define MQTT_PROP_PAYLOAD_FORMAT_INDICATOR 0x01
#define MQTT_PROP_MESSAGE_EXPIRY_INTERVAL 0x02
#define MQTT_PROP_CONTENT_TYPE 0x03
#define MQTT_PROP_RESPONSE_TOPIC 0x08
#define MQTT_PROP_CORRELATION_DATA 0x09
#define MQTT_PROP_SUBSCRIPTION_IDENTIFIER 0x0B
#define MQTT_PROP_SESSION_EXPIRY_INTERVAL 0x11
#define MQTT_PROP_ASSIGNED_CLIENT_IDENTIFIER 0x12
#define MQTT_PROP_SERVER_KEEP_ALIVE 0x13
#define MQTT_PROP_AUTHENTICATION_METHOD 0x15
#define MQTT_PROP_AUTHENTICATION_DATA 0x16
#define MQTT_PROP_REQUEST_PROBLEM_INFORMATION 0x17
#define MQTT_PROP_WILL_DELAY_INTERVAL 0x18
#define MQTT_PROP_REQUEST_RESPONSE_INFORMATION 0x19
#define MQTT_PROP_RESPONSE_INFORMATION 0x1A
#define MQTT_PROP_SERVER_REFERENCE 0x1C
#define MQTT_PROP_REASON_STRING 0x1F
#define MQTT_PROP_RECEIVE_MAXIMUM 0x21
#define MQTT_PROP_TOPIC_ALIAS_MAXIMUM 0x22
#define MQTT_PROP_TOPIC_ALIAS 0x23
#define MQTT_PROP_MAXIMUM_QOS 0x24
#define MQTT_PROP_RETAIN_AVAILABLE 0x25
#define MQTT_PROP_USER_PROPERTY 0x26
#define MQTT_PROP_MAXIMUM_PACKET_SIZE 0x27
#define MQTT_PROP_WILDCARD_SUBSCRIPTION_AVAILABLE 0x28
#define MQTT_PROP_SUBSCRIPTION_IDENTIFIER_AVAILABLE 0x29
#define MQTT_PROP_SHARED_SUBSCRIPTION_AVAILABLE 0x2A

enum {
    MQTT_PROP_TYPE_BYTE,
    MQTT_PROP_TYPE_STRING,
    MQTT_PROP_TYPE_STRING_PAIR,
    MQTT_PROP_TYPE_BINARY_DATA,
    MQTT_PROP_TYPE_VARIABLE_INT,
    MQTT_PROP_TYPE_INT,
    MQTT_PROP_TYPE_SHORT
};

/* mg_mqtt_parse's results. */
enum { MQTT_OK, MQTT_INCOMPLETE, MQTT_MALFORMED };

struct mg_mqtt_prop {
    uint8_t id;        /* MQTT_PROP_* */
    uint32_t iv;       /* the value of the integer types */
    struct mg_str key; /* the name of a user property */
    struct mg_str val; /* the value of the text and binary types */
};

struct mg_mqtt_opts {
    struct mg_str user;
    struct mg_str pass;
    struct mg_str client_id;
    struct mg_str topic;   /* to publish to, or to subscribe to */
    struct mg_str message; /* to publish */
    uint8_t qos;
    uint8_t version; /* 4 (3.1.1) or 5; 0 is 4 */
    uint16_t keepalive; /* seconds; 0: none */
    uint16_t retransmit_id; /* a PUBLISH sent again with this id (DUP set); 0: a new one */
    bool retain;
    bool clean;
    struct mg_mqtt_prop* props; /* MQTT 5 properties of the packet */
    size_t num_props;
    struct mg_mqtt_prop* will_props;
    size_t num_will_props;
};

struct mg_mqtt_message {
    struct mg_str topic; /* a PUBLISH's topic */
    struct mg_str data;  /* a PUBLISH's payload; the reason codes of a SUBACK or UNSUBACK */
    struct mg_str dgram; /* the whole packet */
    uint16_t id;         /* packet identifier (0 when the packet has none) */
    uint8_t cmd;         /* MQTT_CMD_* */
    uint8_t qos;
    uint8_t ack;         /* reason code: CONNACK, acknowledgements, DISCONNECT; the first of a SUBACK */
    size_t props_start;  /* offset of the MQTT 5 properties in dgram (after their length) */
    size_t props_size;
};

struct mg_connection* mg_mqtt_connect(
    struct mg_mgr* mgr, const char* url, const struct mg_mqtt_opts* opts, void (*fn)(struct mg_connection*, int, void*),
    void* fn_data);
/* Queues CONNECT (mg_mqtt_connect does it unless opts is null). */
void mg_mqtt_login(struct mg_connection* c, const struct mg_mqtt_opts* opts);
/* Queues a PUBLISH; returns its packet id (0 for QoS 0). */
uint16_t mg_mqtt_pub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
/* Queues SUBSCRIBE of opts->topic at opts->qos. */
void mg_mqtt_sub(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_ping(struct mg_connection* c);
void mg_mqtt_pong(struct mg_connection* c);
void mg_mqtt_disconnect(struct mg_connection* c, const struct mg_mqtt_opts* opts);
void mg_mqtt_send_header(struct mg_connection* c, uint8_t cmd, uint8_t flags, uint32_t len);
/* Reads one packet from the start of `buf`. `version` 5 reads the MQTT 5
 * fields (reason codes, properties, checked by their types). */
int mg_mqtt_parse(const uint8_t* buf, size_t len, uint8_t version, struct mg_mqtt_message* m);
/* The property at `ofs` of the message's properties into `prop`: the offset
 * of the next one, 0 at the end. Start with ofs 0. */
size_t mg_mqtt_next_prop(struct mg_mqtt_message* m, struct mg_mqtt_prop* prop, size_t ofs);

#ifdef __cplusplus
}
#endif
