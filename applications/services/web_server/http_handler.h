#pragma once
/* Handler tables and the lists built from them: the router of the web
 * server. A table is a constant array of rows; a list holds the rows of one
 * table, in order, each with the context its ctx_alloc made. The first row
 * whose prefix and method match and that takes the request wins. */
#include <core/kivo_string.h>
#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

/* `path` is what is left of the request path after the matched prefixes,
 * without a leading "/". True: handled, stop looking. */
typedef bool (*HttpHandlerCallback)(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context);

typedef struct {
    const char* uri;    /* prefix, relative to the table's place in the tree */
    const char* method; /* match pattern of the method, "*" for any */
    uint8_t type;       /* HttpHandlerType */
    union {
        struct {
            const char* path;              /* the file, or the root folder */
            const char* mime_types_custom; /* may be null */
            const char* extra_headers;     /* may be null */
        } file;
        struct {
            void* (*ctx_alloc)(void);     /* may be null */
            void (*ctx_free)(void* ctx);  /* may be null */
            HttpHandlerCallback on_request; /* null: the row only takes bodies at the headers stage */
            HttpHandlerCallback on_headers; /* may be null */
        } custom;
    };
} HttpHandler;

typedef struct {
    const HttpHandler* handler;
    void* context;
} HttpHandlerInstance;

typedef struct HttpHandlersList HttpHandlersList;

HttpHandlersList* http_handlers_list_alloc(void);
/* Removes every row (their contexts are freed), then the list. */
void http_handlers_list_free(HttpHandlersList* list);
/* A list of every row of a table. */
HttpHandlersList* http_handlers_list_alloc_from(const HttpHandler* table, size_t count);

/* Appends a row; a Custom row's ctx_alloc makes its context now. */
void http_handler_add(HttpHandlersList* list, const HttpHandler* handler);
/* Removes the row (ctx_free frees its context); false when it is not there. */
bool http_handler_remove(HttpHandlersList* list, const HttpHandler* handler);
size_t http_handlers_list_size(const HttpHandlersList* list);
const HttpHandlerInstance* http_handlers_list_get(const HttpHandlersList* list, size_t index);

/* The request stage: File and Dir rows serve through the file-system table;
 * Custom rows get the rest of the path. True when some row handled it. */
bool http_handle_request(
    const KivoString* path, HttpHandlersList* list, struct mg_connection* c, struct mg_http_message* hm);
/* The headers stage: the same walk over the Custom rows that have on_headers. */
bool http_handle_headers(
    const KivoString* path, HttpHandlersList* list, struct mg_connection* c, struct mg_http_message* hm);

#ifdef __cplusplus
}
#endif
