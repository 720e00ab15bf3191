/* The board's side: frame validation, the meta receiver and the input
 * channel's message decoder. */
#include "fuzz_frame_input.h"

#include <input_i.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IntercomFrame frame = fuzz_frame_from(data, size);
    bool valid = intercom_frame_is_valid(&frame);
    if(frame.data_size > INTERCOM_FRAME_DATA_SIZE_MAX && valid) abort();
    if(!valid) return 0;
    intercom_channel_id_name(frame.channel_id);
    if(frame.channel_id == IntercomChannelIdMeta) {
        uint8_t channel = 0xFF;
        if(intercom_meta_parse(frame.data, frame.data_size, &channel) == IntercomMetaParseReady &&
           channel >= IntercomChannelIdMeta) {
            abort(); // a ready bit past the table
        }
    } else if(frame.channel_id == IntercomChannelIdInput) {
        InputKey key = InputKeyMAX;
        InputMessageResult result = input_message_decode(frame.data, frame.data_size, &key);
        bool acts = result == InputMessageResultPress || result == InputMessageResultRelease ||
                    result == InputMessageResultToggle;
        if(acts && key >= InputKeyMAX) abort(); // a key flag past the table
        if(acts && frame.data_size != sizeof(InputCommonEvent)) abort();
    }
    return 0;
}
