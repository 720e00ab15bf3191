#include "kermit.h"

#include <kivo.h>

#include <string.h>

#define TAG "Kermit"

namespace {

bool kermit_needs_quote(uint8_t byte) {
    return (byte & 0x60) == 0 || byte == 0x7F;
}

bool kermit_send_packet(kermit_t* kermit, uint8_t type, const uint8_t* data, size_t size, bool extended) {
    uint8_t* p = kermit->packet;
    size_t at = 0;
    uint8_t seq = kermit->seq_counter;
    p[at++] = KERMIT_MARK;
    if(extended) {
        p[at++] = kermit_tochar(0);
        p[at++] = kermit_tochar(seq);
        p[at++] = type;
        p[at++] = kermit_tochar((size + 1) / 95);
        p[at++] = kermit_tochar((size + 1) % 95);
        p[at] = kermit_check(p + 1, at - 1);
        at++;
    } else {
        p[at++] = kermit_tochar(size + 3);
        p[at++] = kermit_tochar(seq);
        p[at++] = type;
    }
    if(size > 0) memcpy(p + at, data, size);
    at += size;
    p[at] = kermit_check(p + 1, at - 1);
    at++;
    p[at++] = KERMIT_EOL;
    kermit->last_seq = seq;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1) % 64);
    KIVO_LOG_T(TAG, "Sending %d bytes", static_cast<int>(at));
    return kermit->io.send(p, at, kermit->io.context) == at;
}

kermit_result_t kermit_fail(kermit_t* kermit) {
    kermit->rx.state = KERMIT_RX_STATE_ERROR;
    return KERMIT_RESULT_ERROR;
}

kermit_result_t kermit_send_next_data(kermit_t* kermit) {
    size_t read = kermit->io.read(kermit->chunk, kermit_chunk_size(kermit), kermit->io.context);
    if(read == 0) {
        KIVO_LOG_D(TAG, "EOF packet");
        if(!kermit_send_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0, false)) return kermit_fail(kermit);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        return KERMIT_RESULT_CONTINUE;
    }
    // The packet buffer holds the header; the data field goes after it.
    static uint8_t encoded[KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH];
    size_t size = kermit_encode(kermit->chunk, read, encoded, kermit->max_ext_packet_length - 1);
    if(!kermit_send_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, size, true)) return kermit_fail(kermit);
    return KERMIT_RESULT_CONTINUE;
}

kermit_result_t kermit_process(kermit_t* kermit) {
    kermit_rx_t* rx = &kermit->rx;
    rx->pending = false;
    if(rx->seq != kermit->last_seq) {
        KIVO_LOG_E(TAG, "Broken sequencing");
        return kermit_fail(kermit);
    }
    if(rx->type == KERMIT_PACKET_TYPE_NAK) {
        KIVO_LOG_E(TAG, "NAK received");
        return kermit_fail(kermit);
    }
    if(rx->type != KERMIT_PACKET_TYPE_ACK) {
        KIVO_LOG_E(TAG, "Unsupported packet type: '%c' (%02xh)", rx->type, rx->type);
        return kermit_fail(kermit);
    }
    switch(kermit->file_transfer_state) {
    case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS: {
        if(rx->length != KERMIT_INIT_DATA_SIZE) {
            KIVO_LOG_E(TAG, "Invalid ACK packet size: %ld", static_cast<long>(rx->length));
            return kermit_fail(kermit);
        }
        size_t max = kermit_unchar(rx->packet[0]);
        size_t max_ext = static_cast<size_t>(kermit_unchar(rx->packet[11])) * 95 + kermit_unchar(rx->packet[12]);
        // Never beyond what our buffers and the length bytes can carry.
        kermit->max_packet_length = max < 3 || max > KERMIT_DEFAULT_MAX_PACKET_LENGTH ? KERMIT_DEFAULT_MAX_PACKET_LENGTH : max;
        kermit->max_ext_packet_length =
            max_ext < 3 || max_ext > KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH ? KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH : max_ext;
        KIVO_LOG_I(
            TAG, "Established max len: %ld, max ext len: %ld", static_cast<long>(kermit->max_packet_length),
            static_cast<long>(kermit->max_ext_packet_length));
        const char* name = KERMIT_FILE_NAME;
        if(!kermit_send_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(name), strlen(name), false)) {
            return kermit_fail(kermit);
        }
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
        return KERMIT_RESULT_CONTINUE;
    }
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA:
        return kermit_send_next_data(kermit);
    case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
        if(!kermit_send_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0, false)) return kermit_fail(kermit);
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
        KIVO_LOG_I(TAG, "File transfer done");
        kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
        return KERMIT_RESULT_DONE;
    default:
        KIVO_LOG_E(TAG, "Invalid state for ACK packet: %d", kermit->file_transfer_state);
        return kermit_fail(kermit);
    }
}

kermit_result_t kermit_receive_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t* rx = &kermit->rx;
    switch(rx->state) {
    case KERMIT_RX_STATE_MARK:
        if(byte == KERMIT_MARK) rx->state = KERMIT_RX_STATE_LEN;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_RX_STATE_LEN: {
        unsigned length = kermit_unchar(byte);
        if(length > kermit->max_packet_length) {
            KIVO_LOG_E(TAG, "Invalid packet length: %u > %lu", length, static_cast<unsigned long>(kermit->max_packet_length));
            return kermit_fail(kermit);
        }
        if(length < 3) {
            KIVO_LOG_E(TAG, "Invalid packet length: %u < 3", length);
            return kermit_fail(kermit);
        }
        if(rx->pending) {
            KIVO_LOG_E(TAG, "Packet already allocated but not processed");
            return kermit_fail(kermit);
        }
        rx->remaining = length - 3;
        rx->length = 0;
        rx->state = KERMIT_RX_STATE_SEQ;
        return KERMIT_RESULT_CONTINUE;
    }
    case KERMIT_RX_STATE_SEQ:
        rx->seq = kermit_unchar(byte);
        rx->state = KERMIT_RX_STATE_TYPE;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_RX_STATE_TYPE:
        rx->type = byte;
        rx->state = rx->remaining > 0 ? KERMIT_RX_STATE_DATA : KERMIT_RX_STATE_CHECK;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_RX_STATE_DATA:
        if(byte == KERMIT_EOL) {
            KIVO_LOG_E(TAG, "Invalid end of packet");
            return kermit_fail(kermit);
        }
        rx->packet[rx->length++] = byte;
        if(--rx->remaining == 0) rx->state = KERMIT_RX_STATE_CHECK;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_RX_STATE_CHECK:
        rx->check = byte;
        rx->state = KERMIT_RX_STATE_EOL;
        return KERMIT_RESULT_CONTINUE;
    case KERMIT_RX_STATE_EOL:
        if(byte != KERMIT_EOL) {
            KIVO_LOG_E(TAG, "Invalid end of packet");
            return kermit_fail(kermit);
        }
        rx->state = KERMIT_RX_STATE_MARK;
        rx->pending = true;
        return kermit_process(kermit);
    default:
        KIVO_LOG_E(TAG, "Error state");
        KIVO_LOG_E(TAG, "Invalid state: %d", rx->state);
        return KERMIT_RESULT_ERROR;
    }
}

} // namespace

extern "C" {

void kermit_init(kermit_t* kermit, const kermit_io_t* io) {
    kivo_check(kermit && io && io->read && io->send);
    kermit->io = *io;
    kermit_reset(kermit);
}

void kermit_reset(kermit_t* kermit) {
    kermit->max_packet_length = KERMIT_DEFAULT_MAX_PACKET_LENGTH;
    kermit->max_ext_packet_length = KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH;
    kermit->seq_counter = 0;
    kermit->last_seq = 0;
    memset(&kermit->rx, 0, sizeof(kermit->rx));
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
}

bool kermit_start(kermit_t* kermit) {
    kivo_check(kermit);
    kermit_reset(kermit);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const uint8_t init[KERMIT_INIT_DATA_SIZE] = {
        kermit_tochar(KERMIT_DEFAULT_MAX_PACKET_LENGTH),
        kermit_tochar(KERMIT_TIMEOUT_SECONDS),
        kermit_tochar(0),
        0x40,
        kermit_tochar(KERMIT_EOL),
        KERMIT_QCTL,
        'N',
        '1',
        ' ',
        kermit_tochar(2),
        ' ',
        kermit_tochar(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH / 95),
        kermit_tochar(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH % 95),
    };
    if(!kermit_send_packet(kermit, KERMIT_PACKET_TYPE_INIT, init, sizeof(init), false)) {
        kermit_fail(kermit);
        return false;
    }
    return true;
}

kermit_result_t kermit_receive(kermit_t* kermit, const uint8_t* data, size_t size) {
    kivo_check(kermit && (data || size == 0));
    kermit_result_t result = KERMIT_RESULT_CONTINUE;
    for(size_t i = 0; i < size && result == KERMIT_RESULT_CONTINUE; i++) result = kermit_receive_byte(kermit, data[i]);
    return result;
}

size_t kermit_encode(const uint8_t* data, size_t size, uint8_t* out, size_t out_size) {
    size_t at = 0;
    for(size_t i = 0; i < size; i++) {
        uint8_t byte = data[i];
        bool quoted = kermit_needs_quote(byte) || byte == KERMIT_QCTL;
        if(at + (quoted ? 2 : 1) > out_size) break;
        if(kermit_needs_quote(byte)) {
            out[at++] = KERMIT_QCTL;
            out[at++] = byte ^ 0x40;
        } else if(byte == KERMIT_QCTL) {
            out[at++] = KERMIT_QCTL;
            out[at++] = KERMIT_QCTL;
        } else {
            out[at++] = byte;
        }
    }
    return at;
}

uint8_t kermit_check(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for(size_t i = 0; i < size; i++) sum = static_cast<uint8_t>(sum + data[i]);
    return kermit_tochar((sum + (sum >> 6)) & 0x3F);
}

size_t kermit_chunk_size(const kermit_t* kermit) {
    return (kermit->max_ext_packet_length - 1) / 2;
}

} // extern "C"
