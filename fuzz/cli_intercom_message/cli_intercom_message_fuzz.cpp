/* Frames on channel 4 from the co-processor: a message is taken only when
 * its header and size agree, and then encodes back to the same bytes. */
#include <cli_intercom.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CliIntercomMessageType type;
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    if(cli_intercom_message_decode(data, size, &type, &payload, &payload_size) != CliIntercomDecodeOk) return 0;
    if(size != 1 + payload_size || payload_size > CLI_INTERCOM_MAX_PAYLOAD) abort();
    if(type != CliIntercomMessageTypeData && payload_size != 0) abort();
    uint8_t frame[1 + CLI_INTERCOM_MAX_PAYLOAD];
    size_t length = cli_intercom_message_encode(type, payload, payload_size, frame);
    if(length != size || memcmp(frame, data, size) != 0) abort();
    return 0;
}
