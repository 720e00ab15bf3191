/* TLS for the cloud session: TLS 1.3 only, ALPN "mqtt", the card's CA
 * bundle, and the client's own credentials: for the built-in brokers the
 * co-processor's certificates with a key that stays there (it signs the
 * handshake on request over channel 7), for a custom broker files of the
 * service's asset folder. */
#include "mqtt_client_i.h"

#include <kivo.h>
#include <mongoose_glue.h>

#include <stdio.h>
#include <string.h>

#define TAG MQTT_CLIENT_TAG

namespace {

/* A whole file through the web library's file system, ended by a zero. */
char* read_text(const char* path, const char* open_error, const char* read_error) {
    struct mg_fs* fs = http_fs_get();
    size_t size = 0;
    if(!(fs->st(path, &size, nullptr) & MG_FS_READ)) {
        KIVO_LOG_E(TAG, open_error, path);
        return nullptr;
    }
    void* fd = fs->op(path, MG_FS_READ);
    if(fd == nullptr) {
        KIVO_LOG_E(TAG, open_error, path);
        return nullptr;
    }
    auto* text = static_cast<char*>(kivo_malloc(size + 1));
    size_t got = 0;
    while(got < size) {
        size_t n = fs->rd(fd, text + got, size - got);
        if(n == 0) break;
        got += n;
    }
    fs->cl(fd);
    if(got != size) {
        KIVO_LOG_E(TAG, "%s", read_error);
        kivo_free(text);
        return nullptr;
    }
    return text;
}

/* DER certificates as PEM text, appended to `*pem`. */
void append_pem(char** pem, const uint8_t* der, size_t len) {
    size_t b64 = 4 * ((len + 2) / 3);
    size_t old = *pem ? strlen(*pem) : 0;
    size_t size = old + b64 + b64 / 64 + 64;
    auto* out = static_cast<char*>(kivo_malloc(size));
    if(*pem) memcpy(out, *pem, old);
    kivo_free(*pem);
    char* p = out + old;
    p += sprintf(p, "-----BEGIN CERTIFICATE-----\n");
    auto* line = static_cast<char*>(kivo_malloc(b64 + 1));
    mg_base64_encode(der, len, line, b64 + 1);
    for(size_t i = 0; i < b64; i += 64) {
        size_t n = b64 - i < 64 ? b64 - i : 64;
        memcpy(p, line + i, n);
        p += n;
        *p++ = '\n';
    }
    kivo_free(line);
    sprintf(p, "-----END CERTIFICATE-----\n");
    *pem = out;
}

bool sign_content(void* context, const uint8_t* content, size_t len, uint8_t* sig, size_t* sig_len) {
    auto* client = static_cast<MqttClient*>(context);
    size_t out = 0;
    if(client->tls_crypto == nullptr ||
       !tls_crypto_client_sign(client->tls_crypto, TLS_CRYPTO_SLOT_DEVICE, content, len, sig, *sig_len, &out))
        return false;
    *sig_len = out;
    return true;
}

bool builtin_credentials(MqttClient* client) {
    if(client->tls_crypto == nullptr) return false;
    const uint8_t slots[] = {TLS_CRYPTO_SLOT_DEVICE, TLS_CRYPTO_SLOT_CA};
    for(uint8_t slot : slots) {
        size_t len = 0;
        uint8_t* der = tls_crypto_client_get_cert(client->tls_crypto, slot, &len);
        if(der == nullptr) {
            KIVO_LOG_E(TAG, "Cert get error (slot %u)", slot);
            return false;
        }
        append_pem(&client->own_cert, der, len);
        kivo_free(der);
    }
    client->signer = {nullptr, client, sign_content};
    return true;
}

bool custom_credentials(MqttClient* client) {
    char* cert = read_text(MQTT_CLIENT_CUSTOM_CERT_PATH, "Cert file error: %s", "Cert file read error");
    char* ca = cert ? read_text(MQTT_CLIENT_CUSTOM_CA_PATH, "Cert file error: %s", "Cert file read error") : nullptr;
    client->own_key = ca ? read_text(MQTT_CLIENT_CUSTOM_KEY_PATH, "Key file error: %s", "Key file read error") : nullptr;
    if(client->own_key == nullptr) {
        kivo_free(cert);
        kivo_free(ca);
        return false;
    }
    size_t a = strlen(cert), b = strlen(ca);
    client->own_cert = static_cast<char*>(kivo_malloc(a + b + 2));
    memcpy(client->own_cert, cert, a);
    client->own_cert[a] = '\n';
    memcpy(client->own_cert + a + 1, ca, b);
    kivo_free(cert);
    kivo_free(ca);
    return true;
}

} // namespace

extern "C" {

bool mqtt_client_tls_setup(MqttClient* client, struct mg_connection* c) {
    client->ca_bundle = read_text(MQTT_CLIENT_CA_BUNDLE_PATH, "CA bundle file error: %s", "CA bundle file read error");
    if(client->ca_bundle == nullptr) return false;
    bool builtin = client->profile_id != MqttClientProfileCustom;
    if(!(builtin ? builtin_credentials(client) : custom_credentials(client))) {
        mqtt_client_tls_free(client);
        return false;
    }
    struct mg_tls_opts opts = {};
    // An empty bundle, or one that begins with "*", trusts nothing: the handshake then fails.
    if(client->ca_bundle[0] != '*') opts.ca = mg_str(client->ca_bundle);
    if(opts.ca.len == 0) opts.ca = mg_str(" ");
    opts.name = mg_url_host(client->server_addr);
    opts.alpn = "mqtt";
    opts.min_version = MG_TLS_VERSION_1_3;
    opts.cert = mg_str(client->own_cert);
    if(builtin) {
        opts.signer = &client->signer;
    } else {
        opts.key = mg_str(client->own_key);
    }
    mg_tls_init(c, &opts);
    // The TLS library has parsed what it needs: nothing of it stays in RAM.
    mqtt_client_tls_free(client);
    return c->tls != nullptr;
}

void mqtt_client_tls_free(MqttClient* client) {
    // The bundle and the credentials are needed only for the handshake.
    kivo_free(client->ca_bundle);
    client->ca_bundle = nullptr;
    kivo_free(client->own_cert);
    client->own_cert = nullptr;
    if(client->own_key) memset(client->own_key, 0, strlen(client->own_key));
    kivo_free(client->own_key);
    client->own_key = nullptr;
}

} // extern "C"
