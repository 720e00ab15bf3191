#pragma once
/* The intercom's wire format: fixed 1024-byte frames, packed, little-endian,
 * each tagged with a channel and protected by a CRC-16. Pure code, shared by
 * the link service and by anything that speaks to it. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024U
#define INTERCOM_FRAME_DATA_SIZE_MAX 1019U
/* Header bytes covered by the check together with the meaningful payload. */
#define INTERCOM_FRAME_HEADER_SIZE 3U
#define INTERCOM_META_FRAME_SIZE 2U

/* Channel numbers (one byte on the wire). */
typedef enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdDebug = 9,
    IntercomChannelIdMeta = 10,
    IntercomChannelIdMax = 11,
} IntercomChannelId;

typedef struct __attribute__((packed)) {
    uint8_t channel_id;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE_MAX];
    uint16_t check;
} IntercomFrame;

typedef enum {
    IntercomMetaTypeChannelReady = 0,
} IntercomMetaType;

/* Payload of a frame on the meta channel. */
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t channel_id;
} IntercomMetaFrame;

/* Outcome of reading a meta payload. */
typedef enum {
    IntercomMetaParseReady = 0,    /* the sender is ready on `channel_id` */
    IntercomMetaParseIgnored = 1,  /* another type: ignored */
    IntercomMetaParseBadSize = 2,  /* not exactly 2 bytes */
    IntercomMetaParseBadChannel = 3, /* a ready announcement naming the meta channel or above */
} IntercomMetaParseResult;

/* Name of a channel for logs; "Unknown" for an id with no name. */
const char* intercom_channel_id_name(uint32_t channel_id);

/* CRC-16, polynomial 0x0007, MSB first, no reflection, no final XOR; `crc`
 * is the running value (0 to start). */
uint16_t intercom_crc16(uint16_t crc, const uint8_t* data, size_t size);

/* Check over the header and the first `data_size` payload bytes; `data_size`
 * must not exceed the payload. */
uint16_t intercom_frame_compute_check(const IntercomFrame* frame);

/* Valid exactly when `data_size` is below 1020 and the check matches. */
bool intercom_frame_is_valid(const IntercomFrame* frame);

/* Fills channel, size, payload (1 to 1019 bytes) and check. */
void intercom_frame_build(IntercomFrame* frame, uint8_t channel_id, const void* data, size_t size);

IntercomMetaParseResult intercom_meta_parse(const uint8_t* data, size_t size, uint8_t* channel_id);

#ifdef __cplusplus
}
#endif
