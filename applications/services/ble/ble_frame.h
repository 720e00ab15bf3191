#pragma once
/* The frames of intercom channel 5 and the characteristic packs they carry,
 * shared by the service and the co-processor's side. Little-endian. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    BleIntercomFrameSourceSystem = 1,
    BleIntercomFrameSourceService = 2,
} BleIntercomFrameSource;

typedef enum {
    BleIntercomFrameTypeRequest = 1,
    BleIntercomFrameTypeResponse = 2,
} BleIntercomFrameType;

typedef enum {
    BleCommandInit = 1,
    BleCommandEnable = 2,
    BleCommandDisable = 3,
    BleCommandGetStatus = 4,
    BleCommandSetStatus = 5,
    BleCommandForgetPairing = 6,
    BleCommandSetDeviceName = 7,
    BleCommandCount = 8, /* 0 and this and above are invalid */
} BleSystemCommand;

typedef enum {
    BleServiceCommandInit = 1,
    BleServiceCommandRun = 2, /* local only, never on the wire */
    BleServiceCommandUpdate = 3,
} BleServiceCommandEnum;

#define BLE_INTERCOM_FRAME_HEADER_SIZE 12U
#define BLE_INTERCOM_FRAME_SIZE_MAX 499U
#define BLE_INTERCOM_FRAME_DATA_SIZE_MAX (BLE_INTERCOM_FRAME_SIZE_MAX - BLE_INTERCOM_FRAME_HEADER_SIZE)
/* A payload of this many bytes or more is never a frame. */
#define BLE_INTERCOM_PAYLOAD_INVALID_SIZE 500U
#define BLE_SERVICE_COUNT 5U
#define BLE_STATUS_SIZE 20U

typedef struct {
    uint8_t source;     /* BleIntercomFrameSource */
    uint8_t frame_type; /* BleIntercomFrameType */
    uint8_t command;    /* BleSystemCommand or BleServiceCommandEnum */
    uint8_t padding0;
    uint16_t service_index;
    uint8_t result; /* bool */
    uint8_t padding1;
    uint32_t data_size;
    uint8_t data[BLE_INTERCOM_FRAME_DATA_SIZE_MAX];
} BleIntercomFrameGeneric;

/* Why a payload is not a frame. */
typedef enum {
    BleFrameCheckOk = 0,
    BleFrameCheckSize = 1,        /* shorter than the header, or 500 bytes or more */
    BleFrameCheckZero = 2,        /* source or frame type 0 */
    BleFrameCheckDataSize = 3,    /* data_size beyond the bytes received */
    BleFrameCheckSource = 4,      /* a source other than System and Service */
    BleFrameCheckCommand = 5,     /* a system command outside 1..7 */
    BleFrameCheckServiceIndex = 6, /* a service index above 4 */
} BleFrameCheck;

/* Checks a received payload; on Ok, `frame` holds it (data zeroed beyond
 * data_size). */
BleFrameCheck ble_frame_parse(const uint8_t* payload, size_t size, BleIntercomFrameGeneric* frame);
const char* ble_frame_check_text(BleFrameCheck check);
/* The bytes to send: header plus data. */
size_t ble_frame_size(const BleIntercomFrameGeneric* frame);
void ble_frame_set(
    BleIntercomFrameGeneric* frame,
    uint8_t source,
    uint8_t frame_type,
    uint8_t command,
    uint16_t service_index,
    bool result);

/* ---- characteristic packs: char_count, then (index, data_size, data) ---- */

typedef struct {
    uint8_t index;
    uint8_t data_size;
    const uint8_t* data;
} BlePackEntry;

typedef struct {
    const uint8_t* data;
    size_t size;
    size_t offset;
    uint8_t remaining;
} BlePackReader;

/* Whether the pack holds exactly char_count entries within `size` bytes,
 * each with an index below `char_count_max` and no more data than
 * `max_sizes[index]` (null: any). */
bool ble_pack_check(const uint8_t* data, size_t size, uint8_t char_count_max, const uint16_t* max_sizes);
/* Walks a pack that ble_pack_check accepted. */
void ble_pack_reader_init(BlePackReader* reader, const uint8_t* data, size_t size);
bool ble_pack_next(BlePackReader* reader, BlePackEntry* entry);

typedef struct {
    uint8_t* data;
    size_t capacity;
    size_t size;
    bool overflow;
} BlePackWriter;

void ble_pack_writer_init(BlePackWriter* writer, uint8_t* data, size_t capacity);
/* Adds an entry; false (and `overflow`) when it does not fit. */
bool ble_pack_add(BlePackWriter* writer, uint8_t index, const uint8_t* data, uint8_t data_size);

#ifdef __cplusplus
}
#endif
