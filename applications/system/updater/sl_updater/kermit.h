#pragma once
/* The sending half of the Kermit file transfer the co-processor's boot
 * loader receives images with: Send-Init, one file header, long data
 * packets, end of file, break; single-character block checks; control
 * quoting with "#", no 8th-bit prefixing, no repeat counts. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MARK 0x01
#define KERMIT_EOL 0x0D
#define KERMIT_QCTL '#'
#define KERMIT_DEFAULT_MAX_PACKET_LENGTH 94
#define KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH 9024
#define KERMIT_INIT_DATA_SIZE 13
#define KERMIT_FILE_NAME "FIRMWA.RPS"
#define KERMIT_TIMEOUT_SECONDS 2

#define kermit_tochar(x) ((uint8_t)((x) + 32))
#define kermit_unchar(c) ((uint8_t)((c) - 32))

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 0x53,
    KERMIT_PACKET_TYPE_FILE = 0x46,
    KERMIT_PACKET_TYPE_DATA = 0x44,
    KERMIT_PACKET_TYPE_EOF = 0x5A,
    KERMIT_PACKET_TYPE_BREAK = 0x42,
    KERMIT_PACKET_TYPE_ACK = 0x59,
    KERMIT_PACKET_TYPE_NAK = 0x4E,
} kermit_packet_type_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef enum {
    KERMIT_RESULT_CONTINUE = 0, /* the transfer goes on */
    KERMIT_RESULT_DONE = 1,     /* the break was acknowledged */
    KERMIT_RESULT_ERROR = 2,    /* the transfer failed; every further byte fails */
} kermit_result_t;

typedef struct {
    /* Reads up to `size` bytes of the file; 0 at its end. */
    size_t (*read)(uint8_t* buffer, size_t size, void* context);
    /* Sends the bytes; the number written. */
    size_t (*send)(const uint8_t* data, size_t size, void* context);
    void* context;
} kermit_io_t;

typedef enum {
    KERMIT_RX_STATE_MARK = 0,
    KERMIT_RX_STATE_LEN,
    KERMIT_RX_STATE_SEQ,
    KERMIT_RX_STATE_TYPE,
    KERMIT_RX_STATE_DATA,
    KERMIT_RX_STATE_CHECK,
    KERMIT_RX_STATE_EOL,
    KERMIT_RX_STATE_ERROR,
} kermit_rx_state_t;

typedef struct {
    uint8_t packet[KERMIT_DEFAULT_MAX_PACKET_LENGTH];
    size_t length;    /* data bytes received */
    size_t remaining; /* data bytes still to come */
    uint8_t type;
    uint8_t seq;
    uint8_t check;
    kermit_rx_state_t state;
    bool pending; /* a whole packet not processed yet */
} kermit_rx_t;

typedef struct {
    size_t max_packet_length;
    size_t max_ext_packet_length;
    uint8_t seq_counter; /* the next packet's sequence, 0 to 63 */
    uint8_t last_seq;    /* the last packet sent */
    kermit_io_t io;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    uint8_t chunk[KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH / 2];
    uint8_t packet[KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH + 16];
} kermit_t;

void kermit_init(kermit_t* kermit, const kermit_io_t* io);
void kermit_reset(kermit_t* kermit);
/* Sends the Send-Init packet; false when it could not be sent whole. */
bool kermit_start(kermit_t* kermit);
/* Feeds received bytes. */
kermit_result_t kermit_receive(kermit_t* kermit, const uint8_t* data, size_t size);

/* Quotes `size` bytes into `out`, at most `out_size` bytes; returns the
 * encoded length. Every input byte takes one or two bytes. */
size_t kermit_encode(const uint8_t* data, size_t size, uint8_t* out, size_t out_size);
/* The single-character block check of `size` bytes. */
uint8_t kermit_check(const uint8_t* data, size_t size);
/* How many file bytes one data packet carries at the negotiated length: all
 * of them quoted still leave the data field below the maximum. */
size_t kermit_chunk_size(const kermit_t* kermit);

#ifdef __cplusplus
}
#endif
