#pragma once
/* The Matter area's body parser (apart from the handlers, for the fuzzer). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool has_state;
    bool state;
    bool has_startup;
    uint8_t startup; /* MatterSwitchStartupMode; an unknown name is "off" */
} HttpApiMatterSwitchRequest;

/* A body of type "switch" with a state, a start-up mode or both. */
bool api_matter_parse_endpoint(const char* body, size_t length, HttpApiMatterSwitchRequest* request);

#ifdef __cplusplus
}
#endif
