#pragma once
/* The status area, GET /api/status[/system|/power|/ble]: the firmware's
 * version and uptime, the battery and USB supply, and the BLE radio. */
#include "../http_handler.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One member of the status object: fills `json` (a kivo_malloc'd compact
 * JSON object the caller frees); false when it cannot be produced. */
typedef bool (*HttpApiStatusProducer)(char** json);

typedef struct {
    const char* name;
    HttpApiStatusProducer produce;
} HttpApiStatusHandler;

extern const HttpApiStatusHandler status_handlers[];
extern const size_t status_handlers_count;

/* "%02lud %02luh %02lum %02lus" of an uptime in milliseconds. */
void http_api_status_format_uptime(uint64_t uptime_ms, char* text, size_t size);

bool http_api_status_callback(const KivoString* path, struct mg_connection* c, struct mg_http_message* hm, void* ctx);

#ifdef __cplusplus
}
#endif
