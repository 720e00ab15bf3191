#pragma once
/* The asset area under "/api/assets": each client application's own upload
 * folder, "/ext/assets/<app_id>", whose files the drawing and audio
 * endpoints refer to by application id and file name. */
#include "../http_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define API_ASSETS_DIR "/ext/assets"
#define API_ASSETS_NAME_MAX 31

extern const HttpHandler handlers_assets[];
extern const size_t handlers_assets_count;

/* The row in the API root table; setting it up makes "/ext/assets". */
void* api_assets_alloc(void);
void api_assets_free(void* ctx);
bool api_assets_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_assets_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

bool api_assets_upload_headers_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_assets_delete_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

#ifdef __cplusplus
}
#endif
