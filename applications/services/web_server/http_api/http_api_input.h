#pragma once
/* The device's buttons from outside: /api/input as a WebSocket of JSON
 * messages that press and release buttons, or POST ?key= toggling one. */
#include "../http_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context of the row: the one table of held buttons that every input WebSocket shares. */
void* http_api_input_alloc(void);
void http_api_input_free(void* context);
bool http_api_input_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
