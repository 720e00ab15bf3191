#pragma once
/* The API root under "/api": access modes and the access file, the key and
 * version checks of the headers stage, the reply conventions, and the rows
 * of the API root table (one table per API area, each in its own file). */
#include "../http_handler.h"

#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTTP_API_SEMVER_MAJOR 4
#define HTTP_API_SEMVER_MINOR 1
#define HTTP_API_SEMVER_PATCH 0

/* Reply headers: every API reply carries the CORS block; JSON replies add
 * the content type. */
#define HTTP_API_CORS_HEADERS                                                       \
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, " \
    "DELETE\r\nAccess-Control-Allow-Headers: *\r\n"
#define HTTP_API_JSON_HEADERS HTTP_API_CORS_HEADERS "Content-Type: application/json\r\n"

#define HTTP_API_ACCESS_FILE "/data/access.json"
#define HTTP_API_ACCESS_KEY_MIN 4
#define HTTP_API_ACCESS_KEY_MAX 10

typedef enum {
    HttpApiAccessModeDisabled = 0,
    HttpApiAccessModeEnabled = 1,
    HttpApiAccessModeKey = 2,
} HttpApiAccessMode;

typedef struct {
    HttpHandlersList* handlers; /* the API root list */
    uint8_t access_mode;        /* HttpApiAccessMode */
    KivoString* access_key;
} ApiRootCtx;

/* The API root table and its size. */
extern const HttpHandler handlers_api_root[];
extern const size_t handlers_api_root_count;

/* Rows of the root table. */
void* http_api_root_alloc(void);
void http_api_root_free(void* ctx);
bool http_api_root_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_root_hdr_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_options_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* Endpoints of this area. */
bool http_api_version_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool http_api_access_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

/* The checks of the headers stage. */
bool http_api_is_access_allowed(
    const ApiRootCtx* ctx, const KivoString* path, struct mg_connection* c, struct mg_http_message* hm);
/* 0 when allowed, else the status of the refusal: 403, or 429 while the
 * peer waits after repeated wrong keys. */
int http_api_access_status(
    const ApiRootCtx* ctx, const KivoString* path, struct mg_connection* c, struct mg_http_message* hm);
/* 0 when accepted, else the status of the refusal (400 or 405). */
int http_api_is_version_allowed(struct mg_http_message* hm);
/* A connection of the owner's own side: it arrived on the USB network
 * interface or on the device's own loopback (the device's bridges), but for
 * a bridge that relays for a peer it does not vouch for (the BLE repeater
 * for an unpaired phone), which is checked like Wi-Fi. */
bool http_api_is_trusted_connection(const struct mg_connection* c);

/* Access setting: read from the access file at start. */
void http_api_access_load(ApiRootCtx* ctx);
const char* http_api_access_mode_name(uint8_t mode);

/* Replies. */
void http_api_reply_error(struct mg_connection* c, int status, const char* text);
void http_api_reply_ok(struct mg_connection* c);

#ifdef __cplusplus
}
#endif
