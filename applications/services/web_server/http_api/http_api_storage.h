#pragma once
/* The storage area under "/api/storage": plain file access to the main
 * volume ("/ext"): list, read, write, make a directory, remove, usage. */
#include "../http_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define API_STORAGE_VOLUME "/ext"
#define API_STORAGE_PATH_MAX 63

extern const HttpHandler handlers_storage[];
extern const size_t handlers_storage_count;

/* The row in the API root table: the area's own list, with its headers stage. */
void* api_storage_alloc(void);
void api_storage_free(void* ctx);
bool api_storage_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_hdr_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

bool api_storage_write_headers_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_read_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_delete_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_mkdir_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_list_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);
bool api_storage_status_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

#ifdef __cplusplus
}
#endif
