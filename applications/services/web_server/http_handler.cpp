/* The router: handler lists and the two searches over them. */
#include "http_handler.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <mongoose_glue.h>

#include <string.h>

// Routes a request by searching a growable array of rows in the order they were added.
// http_handle_headers runs the headers callbacks and http_handle_request serves the request
// itself; in both, a callback that returns true ends the search and one that returns false lets a
// later row try. The list owns its array and the contexts made for custom rows, but only points to
// the rows, which must outlive it. A callback may search a list of its own with the shortened
// path, as the API root does.
struct HttpHandlersList {
    HttpHandlerInstance* items;
    size_t count;
    size_t capacity;
};

extern "C" {

HttpHandlersList* http_handlers_list_alloc(void) {
    return static_cast<HttpHandlersList*>(kivo_calloc(1, sizeof(HttpHandlersList)));
}

// Rows are removed from the end, so contexts are freed in reverse order of adding, provided no
// handler was added twice.
void http_handlers_list_free(HttpHandlersList* list) {
    kivo_check(list);
    while(list->count > 0) http_handler_remove(list, list->items[list->count - 1].handler);
    if(list->items) kivo_free(list->items);
    kivo_free(list);
}

HttpHandlersList* http_handlers_list_alloc_from(const HttpHandler* table, size_t count) {
    HttpHandlersList* list = http_handlers_list_alloc();
    for(size_t i = 0; i < count; i++) http_handler_add(list, &table[i]);
    return list;
}

void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    kivo_check(list && handler && handler->uri && handler->method);
    if(list->count == list->capacity) {
        // Capacity goes 4, 8, 16 and so on; each growth moves the array, so instance pointers
        // taken earlier go stale.
        size_t capacity = list->capacity ? list->capacity * 2 : 4;
        auto* items = static_cast<HttpHandlerInstance*>(kivo_calloc(capacity, sizeof(HttpHandlerInstance)));
        if(list->count) memcpy(items, list->items, list->count * sizeof(HttpHandlerInstance));
        if(list->items) kivo_free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    void* context = nullptr;
    if(handler->type == HttpHandlerCustom && handler->custom.ctx_alloc) context = handler->custom.ctx_alloc();
    list->items[list->count++] = {handler, context};
}

bool http_handler_remove(HttpHandlersList* list, const HttpHandler* handler) {
    for(size_t i = 0; i < list->count; i++) {
        if(list->items[i].handler != handler) continue;
        // Copied out because the memmove overwrites this slot; the context is freed last, when the
        // list no longer holds the row.
        HttpHandlerInstance instance = list->items[i];
        memmove(&list->items[i], &list->items[i + 1], (list->count - i - 1) * sizeof(HttpHandlerInstance));
        list->count--;
        if(handler->type == HttpHandlerCustom && handler->custom.ctx_free) handler->custom.ctx_free(instance.context);
        return true;
    }
    return false;
}

size_t http_handlers_list_size(const HttpHandlersList* list) {
    return list->count;
}

const HttpHandlerInstance* http_handlers_list_get(const HttpHandlersList* list, size_t index) {
    kivo_check(index < list->count);
    return &list->items[index];
}

} // extern "C"

namespace {

// The method is matched as a Mongoose pattern and by case, so a row's "GET" does not take "get".
bool row_matches(const HttpHandler* row, const KivoString* path, const struct mg_http_message* hm) {
    // No boundary: "screen" also takes "screen/ws"; exact handlers check the rest.
    return kivo_string_start_with_str(path, row->uri) && mg_match(hm->method, mg_str(row->method), nullptr);
}

/* The path after the row's prefix and one leading "/". */
KivoString* rest_of_path(const KivoString* path, const HttpHandler* row) {
    // With the row "screen", "screen/ws" gives "ws" and "screen" gives an empty text.
    KivoString* rest = kivo_string_alloc_set(path);
    kivo_string_right(rest, strlen(row->uri));
    if(kivo_string_start_with_str(rest, "/")) kivo_string_right(rest, 1);
    return rest;
}

bool call_custom(HttpHandlerCallback callback,
    const HttpHandlerInstance* instance,
    const KivoString* path,
    struct mg_connection* c,
    struct mg_http_message* hm) {
    // The rest is freed right after the call, so a callback that needs it later must copy it.
    KivoString* rest = rest_of_path(path, instance->handler);
    bool handled = callback(rest, c, hm, instance->context);
    kivo_string_free(rest);
    return handled;
}

} // namespace

extern "C" {

bool http_handle_request(
    const KivoString* path, HttpHandlersList* list, struct mg_connection* c, struct mg_http_message* hm) {
    for(size_t i = 0; i < list->count; i++) {
        const HttpHandlerInstance* instance = &list->items[i];
        const HttpHandler* row = instance->handler;
        if(!row_matches(row, path, hm)) continue;
        if(row->type == HttpHandlerFile || row->type == HttpHandlerDir) {
            struct mg_http_serve_opts opts = {};
            opts.root_dir = row->file.path;
            opts.mime_types = row->file.mime_types_custom;
            opts.extra_headers = row->file.extra_headers;
            opts.fs = http_fs_get();
            if(row->type == HttpHandlerFile) {
                mg_http_serve_file(c, hm, row->file.path, &opts);
            } else {
                // Mongoose builds the file path from the full hm->uri, not from the shortened
                // `path`.
                mg_http_serve_dir(c, hm, &opts);
            }
            // A file or directory row ends the search even when the file is missing, since
            // Mongoose has then sent its own error reply.
            return true;
        }
        if(row->custom.on_request && call_custom(row->custom.on_request, instance, path, c, hm)) return true;
    }
    return false;
}

bool http_handle_headers(
    const KivoString* path, HttpHandlersList* list, struct mg_connection* c, struct mg_http_message* hm) {
    for(size_t i = 0; i < list->count; i++) {
        const HttpHandlerInstance* instance = &list->items[i];
        const HttpHandler* row = instance->handler;
        if(row->type != HttpHandlerCustom || row->custom.on_headers == nullptr) continue;
        if(!row_matches(row, path, hm)) continue;
        // A row with only a headers stage streams the body of its exact path
        // itself: that needs the body's length up front (a chunked body
        // would look empty), so it is refused with 411 before the row runs.
        if(row->custom.on_request == nullptr && kivo_string_equal_str(path, row->uri) &&
           !mg_http_check_body(c, hm)) {
            return true;
        }
        if(call_custom(row->custom.on_headers, instance, path, c, hm)) return true;
    }
    return false;
}

} // extern "C"
