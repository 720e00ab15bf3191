#pragma once
/* The screens: GET /api/screen?display=0|1 (one frame, base64) and the
 * /api/screen/ws stream of run-length-compressed frames. */
#include "../http_handler.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The context of the /api/screen/ws row: the stream's clients and frame thread. */
void* http_api_streaming_alloc(void);
void http_api_streaming_free(void* context);
bool http_api_streaming_single_frame_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context);
bool http_api_streaming_ws_callback(
    const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* context);

#ifdef __cplusplus
}
#endif
