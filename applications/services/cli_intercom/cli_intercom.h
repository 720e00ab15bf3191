#pragma once
/* The bridge to the network co-processor's own command line over intercom
 * channel 4: one local pipe at a time is connected to a shell there. */
#include <core/base.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

/* Messages on channel 4: a one-byte header (type in bits 7-6, payload
 * length in bits 5-0), then the payload of a Data message. */
typedef enum {
    CliIntercomMessageTypeSpawn = 0,
    CliIntercomMessageTypeDisconnect = 1,
    CliIntercomMessageTypeData = 2,
} CliIntercomMessageType;

#define CLI_INTERCOM_MAX_PAYLOAD 63U
#define CLI_INTERCOM_PROMPT "\r\n917>: "

typedef enum {
    CliIntercomDecodeOk = 0,
    CliIntercomDecodeEmpty = 1,
    CliIntercomDecodeBadType = 2,
    CliIntercomDecodeBadSize = 3,
} CliIntercomDecodeResult;

/* Checks one received frame: the type and the exact size. */
CliIntercomDecodeResult cli_intercom_message_decode(
    const uint8_t* data,
    size_t size,
    CliIntercomMessageType* type,
    const uint8_t** payload,
    size_t* payload_size);
/* Writes a header and payload into `out` (1 + size bytes); size at most 63. */
size_t cli_intercom_message_encode(CliIntercomMessageType type, const void* payload, size_t size, uint8_t* out);

/* Hands `pipe` to the bridge and asks the co-processor for a shell. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* cli_intercom, PipeSide* pipe);
/* Waits until the connected session has ended (at once when none). */
void cli_intercom_join(CliIntercom* cli_intercom);

/* Runs `command` on the co-processor's command line and copies its output
 * into `pipe`. False when the bridge is missing or any step failed. */
bool cli_command_sl_cli_send_command_get_response(PipeSide* pipe, const char* command);

CliIntercom* cli_intercom_alloc(void);
int32_t cli_intercom_srv(void* context);

#ifdef __cplusplus
}
#endif
