#pragma once
/* Both targets read an input the same way, so they share one corpus: byte 0
 * holds options (bit 0: give the frame a matching check, so that the paths
 * behind the check are reached), the rest is the frame, cut or padded with
 * zeros to 1024 bytes. */
#include <intercom_frame.h>

#include <cstring>

inline IntercomFrame fuzz_frame_from(const uint8_t* data, size_t size) {
    IntercomFrame frame;
    memset(&frame, 0, sizeof(frame));
    if(size == 0) return frame;
    uint8_t options = data[0];
    memcpy(&frame, data + 1, size - 1 < sizeof(frame) ? size - 1 : sizeof(frame));
    if((options & 1) && frame.data_size <= INTERCOM_FRAME_DATA_SIZE_MAX) frame.check = intercom_frame_compute_check(&frame);
    return frame;
}
