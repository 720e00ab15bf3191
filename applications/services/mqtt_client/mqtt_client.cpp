/* The cloud session: connecting with back-off while Wi-Fi is up, the link
 * handshake, the per-device and per-session topic trees, pings, and the API
 * by wake-up messages. Everything runs on the service thread. */
#include "mqtt_client_i.h"

#include <kivo.h>
#include <kivo_hal.h>
#include <kivo_hal_random.h>
#include <kivo_hal_usb.h>
#include <mongoose_glue.h>
#include <network.h>
#include <storage/storage.h>
#include <toolbox/json/json_config.h>
#include <toolbox/secret_box.h>
#include <wifi.h>

#include <cJSON.h>

#include <stdio.h>
#include <string.h>

// Public calls from other threads become MqttClientMessage values, posted with mg_wakeup and
// carried out by handle_message inside mg_mgr_poll, so the connection and the outbox need no lock.
// Network events reach session_event, which goes from connect through TLS and MQTT open to a
// subscription, and the SUBACK is what turns the status to connected. on_close forgets the
// connection and either reconnects at once or arms the timer that mqtt_client_poll checks.
// Publishes above QoS 0 are also copied into the outbox, from where outbox_flush sends them again
// after a reconnect.
#define TAG MQTT_CLIENT_TAG

namespace {

// Null means the compiled-in addresses are used.
const char* g_builtin_url = nullptr;

// Only a real change is published, so callers may set the same status repeatedly without flooding
// the subscribers.
void set_status(MqttClient* client, MqttClientStatus status) {
    if(client->status == status) return;
    client->status = status;
    MqttClientEvent event = {};
    event.type = MqttClientEventStatusChange;
    event.status = status;
    kivo_pubsub_publish(client->pubsub, &event);
}

// An mg_str carries a length and no terminator, so the length is compared first; a string shorter
// than the suffix would otherwise make memcmp read before its start.
bool ends_with(struct mg_str s, const char* suffix) {
    size_t n = strlen(suffix);
    return s.len >= n && memcmp(s.buf + s.len - n, suffix, n) == 0;
}

bool starts_with(struct mg_str s, const char* prefix) {
    size_t n = strlen(prefix);
    return s.len >= n && memcmp(s.buf, prefix, n) == 0;
}

// A reconnect_due of 0 means that no attempt is pending; a delay of 0 makes the attempt due at the
// next timer check in mqtt_client_poll.
void arm_reconnect(MqttClient* client, uint32_t delay) {
    client->reconnect_due = mg_millis() + delay;
}

// Draining lets Mongoose send what is already queued before it closes. The close arrives later as
// MG_EV_CLOSE, so client->conn stays set until on_close runs, and flags set after this call are
// still seen there.
void close_after_output(MqttClient* client) {
    if(client->conn) client->conn->is_draining = 1;
}

/* ---- session file ---- */

/* The token as it is kept: sealed under the device's key. */
void token_write(JsonConfig* cfg, const char* token) {
    size_t len = strlen(token);
    // Room for text with 4 characters per 3 sealed bytes, rounded up, plus 8 spare. A token and
    // overhead of 100 bytes together give 8 + 4 * 34 = 144.
    size_t size = 8 + 4 * ((len + SECRET_BOX_OVERHEAD + 2) / 3);
    auto* sealed = static_cast<char*>(kivo_malloc(size));
    if(secret_box_seal_text(MQTT_CLIENT_TOKEN_LABEL, reinterpret_cast<const uint8_t*>(token), len, sealed, size)) {
        json_config_write_str(cfg, "token", sealed);
    } else {
        KIVO_LOG_E(TAG, "Token sealing failed");
    }
    kivo_free(sealed);
}

// Returns true only for a token that is present, opens under the same label as in token_write and
// is not empty; otherwise the output string is left as it was.
bool token_read(JsonConfig* cfg, KivoString* token) {
    KivoString* text = kivo_string_alloc();
    bool ok = json_config_read_str(cfg, "token", text, nullptr) == JsonConfigStatusOk && kivo_string_size(text) > 0;
    if(ok) {
        size_t size = kivo_string_size(text) + 1;
        auto* plain = static_cast<uint8_t*>(kivo_malloc(size));
        size_t len = 0;
        // The opener is told one byte less than the buffer holds, which keeps a place for the
        // terminator written below.
        ok = secret_box_open_text(MQTT_CLIENT_TOKEN_LABEL, kivo_string_get_cstr(text), plain, size - 1, &len) && len > 0;
        if(ok) {
            plain[len] = 0;
            kivo_string_set_str(token, reinterpret_cast<char*>(plain));
        } else {
            KIVO_LOG_E(TAG, "Stored token unreadable");
        }
        memset(plain, 0, size);
        kivo_free(plain);
    }
    kivo_string_free(text);
    return ok;
}

/* ---- the outbox: QoS 1 and 2 publishes until their flow ends ---- */

/* One allocation: the entry, its properties, their texts, the topic and the data. */
MqttOutboxEntry* outbox_make(uint8_t qos, const char* topic, const void* data, size_t size,
                             const struct mg_mqtt_prop* props, size_t num_props) {
    size_t topic_len = strlen(topic);
    size_t bytes = sizeof(MqttOutboxEntry) + num_props * sizeof(struct mg_mqtt_prop) + topic_len + 1 + size;
    for(size_t i = 0; i < num_props; i++) bytes += props[i].key.len + props[i].val.len;
    auto* block = static_cast<char*>(kivo_malloc(bytes));
    auto* entry = reinterpret_cast<MqttOutboxEntry*>(block);
    char* p = block + sizeof(MqttOutboxEntry);
    entry->qos = qos;
    entry->bytes = bytes;
    // The property array comes directly after the entry and before any text, because texts of odd
    // length in front of it would misalign the structs.
    entry->props = num_props ? reinterpret_cast<struct mg_mqtt_prop*>(p) : nullptr;
    entry->num_props = num_props;
    p += num_props * sizeof(struct mg_mqtt_prop);
    // Copies a text to the write position, moves that position on and returns a view of the copy.
    // An empty text gives a view of length 0 and moves nothing.
    auto copy = [&p](struct mg_str s) {
        if(s.len) memcpy(p, s.buf, s.len);
        struct mg_str out = mg_str_n(p, s.len);
        p += s.len;
        return out;
    };
    for(size_t i = 0; i < num_props; i++) {
        // The whole struct is copied first for its plain fields; the two views are then redirected
        // from the caller's texts to the copies in this block.
        entry->props[i] = props[i];
        entry->props[i].key = copy(props[i].key);
        entry->props[i].val = copy(props[i].val);
    }
    entry->topic = p;
    // The terminator is copied too, since the flush and the log lines read the topic as a C
    // string. The data after it is not terminated and relies on size.
    memcpy(p, topic, topic_len + 1);
    p += topic_len + 1;
    entry->data = reinterpret_cast<uint8_t*>(p);
    if(size) memcpy(p, data, size);
    entry->size = size;
    return entry;
}

// Takes the address of the pointer that leads to the entry, so the head and a middle entry are
// unlinked the same way. The entry must already be counted in outbox_bytes.
void outbox_release(MqttClient* client, MqttOutboxEntry** link) {
    MqttOutboxEntry* entry = *link;
    *link = entry->next;
    client->outbox_bytes -= entry->bytes;
    kivo_free(entry);
}

/* Kept at the end; the oldest make room (the newest matter most: a snapshot supersedes older ones). */
void outbox_keep(MqttClient* client, MqttOutboxEntry* entry) {
    entry->session_gen = client->session_gen;
    // An entry above the cap could not fit even in an empty outbox. Testing this first keeps the
    // loop below from discarding everything else in vain; the entry was never counted, so it is
    // freed directly.
    if(entry->bytes > MQTT_CLIENT_OUTBOX_MAX_BYTES) {
        KIVO_LOG_W(TAG, "Unacknowledged message to %s dropped", entry->topic);
        kivo_free(entry);
        return;
    }
    // With a cap of 1000 bytes, 900 held and a new entry of 300, entries leave from the head until
    // at most 700 remain. One that is still in flight can go too; its late acknowledgement then
    // matches nothing and is ignored.
    while(client->outbox && client->outbox_bytes + entry->bytes > MQTT_CLIENT_OUTBOX_MAX_BYTES) {
        KIVO_LOG_W(TAG, "Unacknowledged message to %s dropped", client->outbox->topic);
        outbox_release(client, &client->outbox);
    }
    MqttOutboxEntry** link = &client->outbox;
    while(*link) link = &(*link)->next;
    entry->next = nullptr;
    *link = entry;
    client->outbox_bytes += entry->bytes;
}

/* A link, an unlink or another broker: what the earlier session left is not sent. */
void outbox_new_session(MqttClient* client) {
    client->session_gen++;
    while(client->outbox) outbox_release(client, &client->outbox);
}

/* The broker's acknowledgement: a QoS 1 flow ends with PUBACK, a QoS 2 one with PUBCOMP, or with
 * a PUBREC that refuses the message. */
void outbox_on_ack(MqttClient* client, const struct mg_mqtt_message* mm) {
    for(MqttOutboxEntry** link = &client->outbox; *link; link = &(*link)->next) {
        MqttOutboxEntry* entry = *link;
        // An id of 0 marks an entry that has not gone out on this connection, so no
        // acknowledgement can belong to it.
        if(entry->id == 0 || entry->id != mm->id) continue;
        // MQTT 5 reason codes from 0x80 up are failures. For QoS 2, a PUBREC with 0x00 keeps the
        // entry waiting for its PUBCOMP, while one with 0x87 ends the flow. A refused message is
        // dropped, not retried.
        bool refused = mm->ack >= 0x80;
        bool ends = entry->qos == 1 ? mm->cmd == MQTT_CMD_PUBACK
                                    : mm->cmd == MQTT_CMD_PUBCOMP || (mm->cmd == MQTT_CMD_PUBREC && refused);
        if(!ends) return;
        if(refused) KIVO_LOG_W(TAG, "Publish to %s refused, reason 0x%02X", entry->topic, mm->ack);
        outbox_release(client, link);
        return;
    }
}

/* The connection is gone: its packet ids mean nothing to the next one. */
void outbox_on_close(MqttClient* client) {
    for(MqttOutboxEntry* entry = client->outbox; entry; entry = entry->next) entry->id = 0;
}

/* While subscribed: publishes not (yet) on this connection go out, oldest first. A fresh
 * publish each (new packet id, no DUP): with a clean start the broker kept nothing of them. */
void outbox_flush(MqttClient* client) {
    for(MqttOutboxEntry* entry = client->outbox; entry; entry = entry->next) {
        if(entry->id != 0) continue;
        struct mg_mqtt_opts opts = {};
        opts.topic = mg_str(entry->topic);
        opts.message = mg_str_n(reinterpret_cast<const char*>(entry->data), entry->size);
        opts.qos = entry->qos;
        opts.props = entry->props;
        opts.num_props = entry->num_props;
        entry->id = mg_mqtt_pub(client->conn, &opts);
        if(entry->id == 0) return; // no room now: the next poll tries again
        KIVO_LOG_D(TAG, "Published again to %s", entry->topic);
    }
}

/* ---- connecting ---- */

void subscribe(MqttClient* client) {
    char topic[96];
    if(client->is_linked) {
        snprintf(topic, sizeof(topic), "%s/%s/down/%s/#", "sessions", kivo_string_get_cstr(client->session_id), "v1");
    } else {
        snprintf(topic, sizeof(topic), "%s/%s/down/%s/#", "devices", client->device_serial, "v1");
    }
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(topic);
    // session_event accepts nothing but a granted QoS of 2, so this value and its check of the
    // SUBACK code belong together.
    opts.qos = 2;
    mg_mqtt_sub(client->conn, &opts);
    KIVO_LOG_D(TAG, "Subscribing to %s", topic);
}

// Must be called with client->conn null: it overwrites the pointer, and session_event ignores
// events from any connection other than the stored one.
void mqtt_connect_callback(MqttClient* client) {
    client->reconnect_due = 0;
    KIVO_LOG_D(TAG, "Connecting to %s ...", client->server_addr);
    char user[48];
    snprintf(user, sizeof(user), "Plumo device %s", client->device_serial);
    struct mg_mqtt_opts opts = {};
    opts.version = 5;
    // With a clean start the broker holds no subscriptions from before, which is why each
    // successful open subscribes again.
    opts.clean = true;
    // A keep-alive of 0 turns off the broker's idle timeout; the pings are timed by ping_due in
    // mqtt_client_poll instead.
    opts.keepalive = 0;
    opts.user = mg_str(user);
    // The token goes only to the built-in brokers, whose TLS peer is verified.
    bool builtin = client->profile_id == MqttClientProfileDev || client->profile_id == MqttClientProfileProd;
    opts.pass = builtin && client->use_tls && client->is_linked ? mg_str(kivo_string_get_cstr(client->link_token))
                                                                 : mg_str("");
    opts.client_id = mg_str(kivo_string_get_cstr(client->client_id));
    if(client->server_addr[0] == '\0') {
        // An empty custom URL: nothing to connect to; tried again with the back-off.
        KIVO_LOG_E(TAG, "No server address");
        // Two different values in a row, so subscribers see the error as an event while the status
        // comes to rest at not connected.
        set_status(client, MqttClientStatusError);
        set_status(client, MqttClientStatusNotConnected);
        // No connection exists here, so no close event will follow to arm the timer; it has to be
        // done on the spot. With Wi-Fi down, the next Wi-Fi message starts the attempt instead.
        if(client->is_wifi_up) {
            arm_reconnect(client, client->reconnect_delay);
            client->reconnect_delay = mqtt_client_next_delay(client->reconnect_delay);
        }
        return;
    }
    client->conn = mg_mqtt_connect(&client->mgr, client->server_addr, nullptr, mqtt_client_event_handler, client);
    if(client->conn == nullptr) {
        set_status(client, MqttClientStatusError);
        return;
    }
    client->conn->max_body_size = MQTT_CLIENT_MAX_PACKET;
    mg_mqtt_login(client->conn, &opts); // queued: leaves after the TLS handshake
}

void on_link_message(MqttClient* client, struct mg_mqtt_message* mm) {
    // The payload has no terminator, hence the parse by length. Malformed JSON gives null, which
    // the cJSON lookups, type checks and delete below all accept, so such a message changes
    // nothing.
    cJSON* json = cJSON_ParseWithLength(mm->data.buf, mm->data.len);
    if(ends_with(mm->topic, "/down/v1/link/otp")) {
        cJSON* code = cJSON_GetObjectItemCaseSensitive(json, "code");
        cJSON* expires = cJSON_GetObjectItemCaseSensitive(json, "expires_at");
        if(cJSON_IsString(code)) {
            KIVO_LOG_I(TAG, "Link PIN received");
            MqttClientEvent event = {};
            event.type = MqttClientEventLinkPin;
            // Points into the parsed JSON, which is deleted at the end of this function, so a
            // subscriber must copy the PIN while it handles the event.
            event.link.pin = code->valuestring;
            // A missing or non-numeric expiry is reported as 0xFFFFFFFF, the largest value.
            event.link.expires_at = cJSON_IsNumber(expires) ? (uint32_t)expires->valuedouble : (uint32_t)-1;
            kivo_pubsub_publish(client->pubsub, &event);
        }
    } else if(ends_with(mm->topic, "/down/v1/link/token")) {
        const char* names[] = {"session_id", "token", "email", "user_id"};
        cJSON* values[4];
        // All four fields must be strings. If one is missing, neither the session file nor the
        // state in memory is touched.
        bool all = true;
        for(int i = 0; i < 4; i++) {
            values[i] = cJSON_GetObjectItemCaseSensitive(json, names[i]);
            all = all && cJSON_IsString(values[i]);
        }
        if(all) {
            KIVO_LOG_I(TAG, "Link done!");
            JsonConfig* cfg = json_config_alloc();
            json_config_open(cfg, MQTT_CLIENT_SESSION_PATH);
            json_config_write_str(cfg, "session_id", values[0]->valuestring);
            token_write(cfg, values[1]->valuestring);
            json_config_write_str(cfg, "email", values[2]->valuestring);
            json_config_write_str(cfg, "user_id", values[3]->valuestring);
            json_config_free(cfg);
            kivo_string_set_str(client->session_id, values[0]->valuestring);
            kivo_string_set_str(client->link_token, values[1]->valuestring);
            client->is_linked = true;
            outbox_new_session(client);
            MqttClientEvent event = {};
            event.type = MqttClientEventLinkDone;
            kivo_pubsub_publish(client->pubsub, &event);
            // The present connection is still logged in and subscribed as an unlinked device.
            // Closing it makes the client come back with the token and the session topics.
            close_after_output(client);
            // Read by on_close once the drain has finished, so that the new session does not wait
            // for the back-off.
            client->fast_reconnect = true;
        }
    }
    cJSON_Delete(json);
}

void on_close(MqttClient* client) {
    KIVO_LOG_W(TAG, "MQTT Connection close");
    set_status(client, MqttClientStatusNotConnected);
    client->ping_enabled = false;
    // Cleared before any reconnect below, because mqtt_connect_callback stores the new connection
    // in the same field.
    client->conn = nullptr;
    outbox_on_close(client);
    // The handshake event frees this as well; the call here covers a connection that closes before
    // its handshake is done. mqtt_client_tls_free therefore has to tolerate repeated calls.
    mqtt_client_tls_free(client);
    mqtt_topics_on_close(client);
    // Without Wi-Fi no timer is armed; the Wi-Fi message that reports the link up connects again.
    if(!client->is_wifi_up) return;
    if(client->fast_reconnect) {
        // Cleared before connecting, so one request gives one immediate attempt and a further
        // close falls back to the delay.
        client->fast_reconnect = false;
        mqtt_connect_callback(client);
    } else {
        // The current delay is used first and doubled afterwards: starting from 1000 ms, failed
        // attempts would wait 1000, 2000, 4000 and so on up to the maximum.
        arm_reconnect(client, client->reconnect_delay);
        client->reconnect_delay = mqtt_client_next_delay(client->reconnect_delay);
    }
}

void session_event(struct mg_connection* c, int ev, void* ev_data) {
    auto* client = static_cast<MqttClient*>(c->fn_data);
    // Events of a connection that is not the current one are dropped, including any raised while
    // mg_mqtt_connect is still running and conn is not yet assigned.
    if(c != client->conn) return;
    switch(ev) {
    case MG_EV_CONNECT:
        // TLS has to be set up as soon as the TCP connection stands, before the queued login can
        // leave.
        if(client->use_tls && !mqtt_client_tls_setup(client, c)) {
            c->is_draining = 1;
            set_status(client, MqttClientStatusError);
        }
        break;
    case MG_EV_TLS_HS:
        KIVO_LOG_D(TAG, "TLS handshake done!");
        mqtt_client_tls_free(client);
        break;
    case MG_EV_ERROR:
        KIVO_LOG_E(TAG, "%s", static_cast<const char*>(ev_data));
        break;
    case MG_EV_MQTT_OPEN: {
        int code = *static_cast<int*>(ev_data);
        // A refused login gets no subscription and no ping timer. Mongoose closes the connection
        // itself, and on_close then plans the next attempt.
        if(code != 0) {
            KIVO_LOG_E(TAG, "MQTT Connect error, code 0x%02X", code);
            break;
        }
        KIVO_LOG_I(TAG, "MQTT Connected");
        subscribe(client);
        if(!client->ping_enabled) {
            client->ping_enabled = true;
            client->ping_due = mg_millis() + MQTT_CLIENT_PING_MS;
        }
        break;
    }
    case MG_EV_MQTT_CMD: {
        auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
        if(mm->cmd == MQTT_CMD_SUBACK) {
            // The reason codes end the SUBACK packet, after its properties, and one filter was
            // requested, so the last byte is its result. An empty packet counts as failure 0xFF.
            uint8_t code = mm->dgram.len > 0 ? static_cast<uint8_t>(mm->dgram.buf[mm->dgram.len - 1]) : 0xFF;
            KIVO_LOG_D(TAG, "MQTT SUBACK: 0x%02X", code);
            if(code == 0x02) {
                // This is the point where the client counts as connected: the outbox is flushed
                // and public publishes are accepted only under such a status, so the down topics
                // are subscribed by then.
                set_status(client, client->is_linked ? MqttClientStatusConnectedLinked : MqttClientStatusConnectedNotLinked);
                // Reset after a successful subscription and not at connect, so a broker that
                // accepts connections but refuses the login or the subscription still meets
                // growing delays.
                client->reconnect_delay = MQTT_CLIENT_RECONNECT_MIN_MS;
            } else {
                KIVO_LOG_E(TAG, "Subscribe error 0x%02X", code);
                c->is_draining = 1;
            }
        } else if(mm->cmd == MQTT_CMD_PUBACK || mm->cmd == MQTT_CMD_PUBREC || mm->cmd == MQTT_CMD_PUBCOMP) {
            outbox_on_ack(client, mm);
            KIVO_LOG_D(TAG, "MQTT CMD: %u", mm->cmd);
        } else if(mm->cmd == MQTT_CMD_PINGRESP) {
            KIVO_LOG_D(TAG, "<- PONG");
        } else if(mm->cmd == MQTT_CMD_PINGREQ) {
            KIVO_LOG_D(TAG, "PING request received");
            mg_mqtt_pong(c);
        } else if(mm->cmd != MQTT_CMD_PUBLISH && mm->cmd != MQTT_CMD_CONNACK) {
            KIVO_LOG_D(TAG, "MQTT CMD: %u", mm->cmd);
        }
        break;
    }
    case MG_EV_MQTT_MSG: {
        auto* mm = static_cast<struct mg_mqtt_message*>(ev_data);
        // The two prefixes match the trees chosen in subscribe: the devices tree carries the link
        // handshake, the sessions tree goes to the topic handlers.
        if(starts_with(mm->topic, "devices")) {
            on_link_message(client, mm);
        } else if(starts_with(mm->topic, "sessions")) {
            mqtt_topics_on_message(client, mm);
        }
        // Payloads may carry credentials (link tokens, Wi-Fi passphrases, access keys): sizes only.
        KIVO_LOG_D(TAG, "MQTT MSG QOS%u %.*s : %u bytes", mm->qos, (int)mm->topic.len, mm->topic.buf,
                   (unsigned)mm->data.len);
        break;
    }
    case MG_EV_CLOSE:
        on_close(client);
        break;
    default:
        break;
    }
}

/* ---- wake-up messages ---- */

void handle_message(MqttClient* client, const MqttClientMessage* message) {
    switch(message->type) {
    case MqttClientMessageWifiStateChange:
        if(message->wifi_state == WifiStateConnected) {
            // Only the change from down to up connects, so repeated reports of a connected Wi-Fi
            // do not start a second connection.
            bool was_up = client->is_wifi_up;
            client->is_wifi_up = true; // before connecting: a failed attempt schedules the next one
            if(!was_up && client->conn == nullptr) mqtt_connect_callback(client);
        } else {
            // An open connection is left to end by itself; the cleared flag keeps on_close and the
            // reconnect timer from trying again meanwhile.
            client->is_wifi_up = false;
        }
        break;
    case MqttClientMessageGetStatus:
        *message->status = client->status;
        break;
    case MqttClientMessageUnlink:
        if(client->conn) {
            close_after_output(client);
            client->fast_reconnect = true;
        }
        outbox_new_session(client);
        // The client id is kept in this file too, so the reload below finds none and creates a new
        // one along with the unlinked state.
        storage_simply_remove(static_cast<Storage*>(kivo_record_open(RECORD_STORAGE)), MQTT_CLIENT_SESSION_PATH);
        kivo_record_close(RECORD_STORAGE);
        mqtt_client_load_session(client);
        break;
    case MqttClientMessageRequestPin:
        *message->result = false;
        if(client->status == MqttClientStatusConnectedNotLinked && client->conn) {
            char topic[96];
            snprintf(topic, sizeof(topic), "%s/%s/up/%s/link/request", "devices", client->device_serial, "v1");
            // The first 2 is the QoS, the second the length of the "{}" payload.
            mqtt_client_publish_now(client, 2, topic, "{}", 2, nullptr, 0);
            *message->result = true;
        }
        break;
    case MqttClientMessageGetSessionInfo: {
        // The id comes from memory, while email and user_id are held only in the session file and
        // are empty if absent there.
        kivo_string_set_str(message->session_info->id, kivo_string_get_cstr(client->session_id));
        JsonConfig* cfg = json_config_alloc();
        json_config_open(cfg, MQTT_CLIENT_SESSION_PATH);
        json_config_read_str(cfg, "email", message->session_info->email, "");
        json_config_read_str(cfg, "user_id", message->session_info->user_id, "");
        json_config_free(cfg);
        break;
    }
    case MqttClientMessageGetProfile:
        *message->get_profile->profile = client->profile_id;
        json_config_read_single_str(MQTT_CLIENT_CONFIG_PATH, "custom_url", message->get_profile->custom_url, "");
        break;
    case MqttClientMessageSetProfile: {
        MqttClientProfile profile = message->set_profile->profile;
        JsonConfig* cfg = json_config_alloc();
        // The settings are written and the file closed before mqtt_client_apply_profile, which
        // reads custom_url back from it.
        json_config_open(cfg, MQTT_CLIENT_CONFIG_PATH);
        json_config_write_int(cfg, "profile", profile);
        // Selecting another profile, or passing no URL, leaves the stored custom URL alone, so it
        // can be selected again later.
        if(profile == MqttClientProfileCustom && message->set_profile->custom_url)
            json_config_write_str(cfg, "custom_url", message->set_profile->custom_url);
        json_config_free(cfg);
        outbox_new_session(client);
        mqtt_client_apply_profile(client, profile);
        if(client->conn) {
            // fast_reconnect is not set here, so the new address is tried after the current
            // back-off delay, which a successful subscription has put at the minimum.
            close_after_output(client);
        } else if(client->is_wifi_up) {
            // Not connected (an earlier attempt failed): the new profile is tried at once.
            client->reconnect_delay = MQTT_CLIENT_RECONNECT_MIN_MS;
            mqtt_connect_callback(client);
        }
        break;
    }
    case MqttClientMessagePublish:
        // Outside the linked and connected state the message is discarded, not queued; the outbox
        // takes only publishes made while a connection exists.
        if(client->conn && client->status == MqttClientStatusConnectedLinked) {
            char topic[160];
            snprintf(topic, sizeof(topic), "%s/%s/up/%s/%s", "sessions", kivo_string_get_cstr(client->session_id), "v1",
                     message->publish->topic);
            mqtt_client_publish_now(client, message->publish->qos, topic, message->publish->data, message->publish->size,
                                    nullptr, 0);
        }
        break;
    case MqttClientMessagePublishOwned:
        if(client->conn && client->status == MqttClientStatusConnectedLinked) {
            char topic[160];
            snprintf(topic, sizeof(topic), "%s/%s/up/%s/%s", "sessions", kivo_string_get_cstr(client->session_id), "v1",
                     message->publish->topic);
            mqtt_client_publish_now(client, message->publish->qos, topic, message->publish->data, message->publish->size,
                                    nullptr, 0);
        }
        // Freed whether or not it was sent, since the sender gave up ownership. The data goes
        // first because its pointer lives in the struct freed next.
        kivo_free(const_cast<void*>(message->publish->data));
        kivo_free(message->publish);
        break;
    }
    // Has to be the last step: once unlocked, the caller may return, and the arguments and results
    // on its stack are gone.
    if(message->lock) api_lock_unlock(message->lock);
}

void wakeup_handler(struct mg_connection* c, int ev, void* ev_data) {
    if(ev != MG_EV_WAKEUP) return;
    auto* data = static_cast<struct mg_str*>(ev_data);
    if(data->len != sizeof(MqttClientMessage)) return;
    MqttClientMessage message;
    // Copied into a local variable because the bytes in the event buffer need not be aligned for
    // the struct.
    memcpy(&message, data->buf, sizeof(message));
    handle_message(static_cast<MqttClient*>(c->fn_data), &message);
}

// With wait set, it blocks until handle_message has finished. Such a call from the service thread
// would never return, as that same thread has to handle the message.
void send_message(MqttClient* client, MqttClientMessage* message, bool wait) {
    message->lock = wait ? api_lock_alloc_locked() : nullptr;
    // The struct is passed by its bytes, so the local message of a caller that does not wait may
    // vanish at once. What its pointers refer to must live on until it is handled.
    kivo_check(mg_wakeup(&client->mgr, client->wakeup_id, message, sizeof(*message)));
    if(wait) {
        api_lock_wait_unlock(message->lock);
        api_lock_free(message->lock);
    }
}

// Posts without waiting. It is registered from the service thread before the poll loop starts, so
// waiting would hang if the current state were reported during the registration.
void wifi_state_callback(const void* value, void* context) {
    auto* client = static_cast<MqttClient*>(context);
    MqttClientMessage message = {};
    message.type = MqttClientMessageWifiStateChange;
    message.wifi_state = static_cast<const WifiInfo*>(value)->state;
    send_message(client, &message, false);
}

} // namespace

extern "C" {

// Keeps the pointer, not a copy, so the text must stay valid while it is set. It replaces both the
// development and the production address from the next mqtt_client_apply_profile on.
void mqtt_client_set_builtin_url(const char* url) {
    g_builtin_url = url;
}

const char* mqtt_client_builtin_url(MqttClientProfile profile) {
    if(g_builtin_url) return g_builtin_url;
    return profile == MqttClientProfileProd ? MQTT_CLIENT_PROD_URL : MQTT_CLIENT_DEV_URL;
}

// Doubles up to the cap: with a maximum of 60000, 20000 becomes 40000, and 40000 becomes 60000
// instead of 80000.
uint32_t mqtt_client_next_delay(uint32_t delay) {
    uint32_t next = delay * 2;
    return next > MQTT_CLIENT_RECONNECT_MAX_MS ? MQTT_CLIENT_RECONNECT_MAX_MS : next;
}

// Changes the settings for the next connection only; an open one keeps running until the caller
// closes it.
void mqtt_client_apply_profile(MqttClient* client, MqttClientProfile profile) {
    client->profile_id = profile;
    const char* url = "";
    KivoString* custom = kivo_string_alloc();
    if(profile == MqttClientProfileCustom) {
        json_config_read_single_str(MQTT_CLIENT_CONFIG_PATH, "custom_url", custom, "");
        url = kivo_string_get_cstr(custom);
        client->use_tls = strncmp(url, "mqtts://", 8) == 0;
    } else if(profile == MqttClientProfileLocal) {
        url = MQTT_CLIENT_LOCAL_URL;
        client->use_tls = false;
    } else {
        url = mqtt_client_builtin_url(profile);
        client->use_tls = true;
    }
    // Copied before the string is freed, because url may point into custom.
    snprintf(client->server_addr, sizeof(client->server_addr), "%s", url);
    kivo_string_free(custom);
}

void mqtt_client_load_session(MqttClient* client) {
    client->is_linked = false;
    JsonConfig* cfg = json_config_alloc();
    json_config_open(cfg, MQTT_CLIENT_SESSION_PATH);
    // Without a client id the file counts as new: any session id or token in it is not even read,
    // and the client starts unlinked.
    if(json_config_read_str(cfg, "client_id", client->client_id, nullptr) != JsonConfigStatusOk ||
       kivo_string_size(client->client_id) == 0) {
        uint32_t words[2];
        kivo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(words), sizeof(words));
        char id[32];
        // Two 32-bit words as 16 hex digits after the 6-character prefix make 22 characters, which
        // fit the buffer with their terminator.
        snprintf(id, sizeof(id), "plumo-%08lx%08lx", (unsigned long)words[0], (unsigned long)words[1]);
        kivo_string_set_str(client->client_id, id);
        json_config_write_str(cfg, "client_id", id);
    } else if(json_config_read_str(cfg, "session_id", client->session_id, nullptr) == JsonConfigStatusOk &&
              kivo_string_size(client->session_id) > 0 && token_read(cfg, client->link_token)) {
        client->is_linked = true;
    }
    if(!client->is_linked) {
        // A failed read may have filled one of the two, so both are cleared in memory and in the
        // file, leaving no half session behind.
        kivo_string_set_str(client->session_id, "");
        kivo_string_set_str(client->link_token, "");
        json_config_delete(cfg, "session_id");
        json_config_delete(cfg, "token");
        KIVO_LOG_W(TAG, "Session data reset");
    }
    json_config_free(cfg);
}

MqttClient* mqtt_client_alloc(void) {
    auto* client = static_cast<MqttClient*>(kivo_malloc(sizeof(MqttClient)));
    client->status = MqttClientStatusNotConnected;
    client->client_id = kivo_string_alloc();
    client->session_id = kivo_string_alloc();
    client->link_token = kivo_string_alloc();
    uint8_t uid[KIVO_HAL_UID_SIZE];
    kivo_hal_uid_get(uid);
    // Each round writes two digits and a terminator that the next round overwrites, so byte 1 with
    // the value 0x0A puts "0a" at offset 2.
    for(size_t i = 0; i < sizeof(uid); i++) snprintf(client->device_serial + 2 * i, 3, "%02x", uid[i]);
    // Needs the three strings allocated above, as it fills them.
    mqtt_client_load_session(client);
    mg_mgr_init(&client->mgr);
    client->mgr.dns4.url = network_get_dns_server();
    mg_wakeup_init(&client->mgr);
    client->wakeup_id = mg_wakeup_conn(&client->mgr, wakeup_handler, client)->id;
    client->pubsub = kivo_pubsub_alloc();
    client->reconnect_delay = MQTT_CLIENT_RECONNECT_MIN_MS;
    return client;
}

// Leaves out the session file, the hardware id and the DNS server: the serial is fixed and the
// client id stays empty. Network events can be fed in through mqtt_client_event_handler.
MqttClient* mqtt_client_alloc_detached(void) {
    auto* client = static_cast<MqttClient*>(kivo_malloc(sizeof(MqttClient)));
    client->status = MqttClientStatusNotConnected;
    client->client_id = kivo_string_alloc();
    client->session_id = kivo_string_alloc();
    client->link_token = kivo_string_alloc();
    snprintf(client->device_serial, sizeof(client->device_serial), "%s", "00112233445566778899aabb");
    mg_mgr_init(&client->mgr);
    client->mgr.net = nullptr;
    mg_wakeup_init(&client->mgr);
    client->wakeup_id = mg_wakeup_conn(&client->mgr, wakeup_handler, client)->id;
    client->pubsub = kivo_pubsub_alloc();
    client->reconnect_delay = MQTT_CLIENT_RECONNECT_MIN_MS;
    return client;
}

void mqtt_client_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    session_event(c, ev, ev_data);
}

void mqtt_client_free(MqttClient* client) {
    // Comes first because closing the connections raises MG_EV_CLOSE, and on_close still uses the
    // outbox and the pubsub.
    mg_mgr_free(&client->mgr);
    while(client->outbox) outbox_release(client, &client->outbox);
    mqtt_client_tls_free(client);
    kivo_pubsub_free(client->pubsub);
    kivo_string_free(client->client_id);
    kivo_string_free(client->session_id);
    kivo_string_free(client->link_token);
    kivo_free(client);
}

// One turn of the service loop. Posted messages and network events are handled inside mg_mgr_poll,
// so the timer checks below already see their results.
void mqtt_client_poll(MqttClient* client, int ms) {
    mg_mgr_poll(&client->mgr, ms);
    uint64_t now = mg_millis();
    if(client->conn && (client->status == MqttClientStatusConnectedLinked ||
                        client->status == MqttClientStatusConnectedNotLinked))
        outbox_flush(client);
    if(client->reconnect_due != 0 && now >= client->reconnect_due && client->conn == nullptr) {
        client->reconnect_due = 0;
        // An attempt that falls due without Wi-Fi is dropped, not postponed; the Wi-Fi message
        // starts the next one.
        if(client->is_wifi_up) mqtt_connect_callback(client);
    }
    if(client->ping_enabled && client->conn && now >= client->ping_due) {
        // Counted from now and not from the missed time, so a late poll sends one ping and not
        // several in a row.
        client->ping_due = now + MQTT_CLIENT_PING_MS;
        mg_mqtt_ping(client->conn);
        KIVO_LOG_D(TAG, "-> PING");
    }
    mqtt_topics_poll(client, now);
}

// For the service thread only, as it uses the connection and the outbox directly. It expects the
// complete topic and copies topic, data and properties, so the caller may free them on return.
void mqtt_client_publish_now(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size,
                             struct mg_mqtt_prop* props, size_t num_props) {
    if(client->conn == nullptr) return;
    struct mg_mqtt_opts opts = {};
    opts.topic = mg_str(topic);
    opts.message = mg_str_n(static_cast<const char*>(data), size);
    opts.qos = qos;
    opts.props = props;
    opts.num_props = num_props;
    uint16_t id = mg_mqtt_pub(client->conn, &opts);
    // A QoS 0 message has no acknowledgement to wait for, so it is sent once and not kept.
    if(qos == 0) return;
    // Kept until acknowledged; one the send buffer had no room for goes out from the outbox.
    MqttOutboxEntry* entry = outbox_make(qos, topic, data, size, props, num_props);
    // An id of 0 means it was not queued; outbox_flush treats the entry as unsent and tries it in
    // a later poll.
    entry->id = id;
    outbox_keep(client, entry);
}

int32_t mqtt_client_start(void* context) {
    (void)context;
    int profile = 0;
    int fallback = MqttClientProfileDev;
    JsonConfig* cfg = json_config_alloc();
    JsonConfigStatus status = json_config_open(cfg, MQTT_CLIENT_CONFIG_PATH);
    if(status != JsonConfigStatusError) status = json_config_read_int(cfg, "profile", &profile, &fallback);
    // A number outside the enum is replaced by the development profile and written back, so the
    // next start reads a valid one.
    if(status != JsonConfigStatusError && (profile < 0 || profile > MqttClientProfileCustom)) {
        profile = MqttClientProfileDev;
        json_config_write_int(cfg, "profile", profile);
    }
    json_config_free(cfg);
    if(status == JsonConfigStatusError) {
        KIVO_LOG_E(TAG, "Storage error, service stopped");
        // The loop suspends the thread again if something resumes it. RECORD_MQTT is never created
        // in this case.
        for(;;) kivo_thread_suspend(kivo_thread_get_current_id());
    }
    kivo_record_open(RECORD_NETWORK); // the stack runs
    network_init_current_thread();
    MqttClient* client = mqtt_client_alloc();
    mqtt_client_apply_profile(client, static_cast<MqttClientProfile>(profile));
    client->tls_crypto = static_cast<TlsCryptoClient*>(kivo_record_open(RECORD_TLS_CRYPTO_CLIENT));
    // Created after the profile is applied, since other threads can post messages from here on;
    // these wait for the poll loop below.
    kivo_record_create(RECORD_MQTT, client);
    Wifi* wifi = static_cast<Wifi*>(kivo_record_open(RECORD_WIFI));
    client->wifi_subscription = kivo_state_subscribe(wifi_get_state(wifi), wifi_state_callback, client);
    mqtt_vorn_timer_init(client);
    // Covers the first connection at start. If a Wi-Fi message in the same poll has already
    // connected, mqtt_connect_callback has cleared this timer; if Wi-Fi is still down, it lapses.
    arm_reconnect(client, 0);
    for(;;) mqtt_client_poll(client, MQTT_CLIENT_POLL_MS);
    return 0;
}

// The handler writes through a pointer to this local variable, which is valid because send_message
// waits for it.
MqttClientStatus mqtt_client_get_status(MqttClient* client) {
    MqttClientStatus status = MqttClientStatusError;
    MqttClientMessage message = {};
    message.type = MqttClientMessageGetStatus;
    message.status = &status;
    send_message(client, &message, true);
    return status;
}

void mqtt_client_unlink(MqttClient* client) {
    MqttClientMessage message = {};
    message.type = MqttClientMessageUnlink;
    send_message(client, &message, true);
}

bool mqtt_client_request_link_pin(MqttClient* client) {
    bool result = false;
    MqttClientMessage message = {};
    message.type = MqttClientMessageRequestPin;
    message.result = &result;
    send_message(client, &message, true);
    return result;
}

void mqtt_client_get_session_info(MqttClient* client, KivoString* id, KivoString* email, KivoString* user_id) {
    kivo_check(id && email && user_id);
    MqttClientSessionInfoArgs args = {id, email, user_id};
    MqttClientMessage message = {};
    message.type = MqttClientMessageGetSessionInfo;
    message.session_info = &args;
    send_message(client, &message, true);
}

MqttClientProfile mqtt_client_get_profile(MqttClient* client, KivoString* custom_url) {
    MqttClientProfile profile = MqttClientProfileDev;
    MqttClientGetProfileArgs args = {&profile, custom_url};
    MqttClientMessage message = {};
    message.type = MqttClientMessageGetProfile;
    message.get_profile = &args;
    send_message(client, &message, true);
    return profile;
}

void mqtt_client_set_profile(MqttClient* client, MqttClientProfile profile, const char* custom_url) {
    kivo_check(profile >= MqttClientProfileDev && profile <= MqttClientProfileCustom);
    MqttClientSetProfileArgs args = {profile, custom_url};
    MqttClientMessage message = {};
    message.type = MqttClientMessageSetProfile;
    message.set_profile = &args;
    send_message(client, &message, true);
}

// Returns once the service thread has handled the message, not when the broker has acknowledged
// it. The topic is the part after the session prefix, and the caller's data needs no copy as the
// call waits.
void mqtt_client_publish(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size) {
    kivo_check(topic && data && size > 0 && qos <= 2);
    MqttClientPublishArgs args = {qos, topic, data, size};
    MqttClientMessage message = {};
    message.type = MqttClientMessagePublish;
    message.publish = &args;
    send_message(client, &message, true);
}

// Only the data is copied. The topic is passed on as a pointer and must stay valid until the
// service thread has handled the message, as a string literal does.
void mqtt_client_publish_async(MqttClient* client, uint8_t qos, const char* topic, const void* data, size_t size) {
    kivo_check(topic && data && size > 0 && qos <= 2);
    auto* args = static_cast<MqttClientPublishArgs*>(kivo_malloc(sizeof(MqttClientPublishArgs)));
    void* copy = kivo_malloc(size);
    memcpy(copy, data, size);
    *args = {qos, topic, copy, size};
    MqttClientMessage message = {};
    message.type = MqttClientMessagePublishOwned;
    message.publish = args;
    send_message(client, &message, false);
}

// Events are published from the service thread, so a callback run there must not use the waiting
// calls of this API.
KivoPubSub* mqtt_client_get_pubsub(MqttClient* client) {
    return client->pubsub;
}

} // extern "C"
