/* Power delivery messages from the USB-C cable: the message parser, the
 * capability list and the request selection. */
#include <power_usb_pd.h>

#include <cstdlib>
#include <initializer_list>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PdMessage message;
    PdMessageKind kind = power_usb_pd_parse_message(data, size, &message);
    if(kind != PdMessageKindData) return 0;
    // A message is a 2 byte header plus 4 bytes per object, so 3 objects need at least 14 bytes.
    if(message.count == 0 || message.count > 7 || size < 2U + message.count * 4U) abort();
    PowerPdInfo info = {};
    power_usb_pd_parse_capabilities(&info, message.objects, message.count);
    if(info.cap_number > message.count) abort();
    uint8_t previous = 0;
    for(uint8_t i = 0; i < info.cap_number; i++) {
        const PowerPdCap& cap = info.cap[i];
        // Ids count from 1 and must strictly rise. Starting previous at 0 rejects id 0, while gaps
        // such as 1, 3 pass.
        if(cap.pdo_id <= previous || cap.pdo_id > message.count || cap.current_max > 3000) abort();
        if(cap.is_fixed && cap.voltage_min != cap.voltage_max) abort();
        previous = cap.pdo_id;
    }
    for(uint16_t mv : {5000, 9000, 12000, 15000, 20000}) {
        const PowerPdCap* chosen = power_usb_pd_select(&info, mv, 0);
        if(!chosen) continue;
        // The choice must point into the list itself, not at a copy.
        if(chosen < info.cap || chosen >= info.cap + info.cap_number) abort();
        // For 9000, a range of 5000 to 11000 passes and a fixed 12000 aborts.
        if(chosen->voltage_min > mv || chosen->voltage_max < mv) abort();
    }
    return 0;
}
