/* Channel-8 payloads from the co-processor, as the matter service's receiver
 * queues them and its service thread handles them. The input is a sequence
 * of payloads, each led by two bytes of length (little-endian, taken modulo
 * 1024 so both whole frames and wrong sizes come up). Handling runs in a
 * runtime thread, as on the device. */
#include "fuzz_boot.h"

#include <matter_i.h>

#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

KivoMessageQueue* g_inputs = nullptr;
KivoSemaphore* g_done = nullptr;

size_t sink(const void*, size_t size, uint32_t, void*) {
    return size;
}

void check_event(const void* message, void*) {
    uint8_t bytes[sizeof(MatterEvent)];
    memcpy(bytes, message, sizeof(bytes));
    const auto* event = static_cast<const MatterEvent*>(message);
    fuzz_check(event->type <= MatterEventTypeCommissioning);
    // The one byte after the type: a real bool, or a known status.
    uint8_t value = bytes[offsetof(MatterEvent, commission_status)];
    fuzz_check(event->type == MatterEventTypeSwitchState ? value <= 1 : value <= MatterCommissioningStatusFailed);
}

void run_one(Matter* matter, const uint8_t* data, size_t size) {
    KivoString* qr = kivo_string_alloc();
    KivoString* manual = kivo_string_alloc();
    while(size >= 2) {
        size_t length = (data[0] | data[1] << 8) % 1024;
        data += 2;
        size -= 2;
        if(length > size) length = size;
        // The receiver copies what it keeps: hand it a buffer of exactly the payload.
        auto* payload = static_cast<uint8_t*>(kivo_malloc(length ? length : 1));
        memcpy(payload, data, length);
        matter_receive(payload, length, matter);
        if(length == MATTER_FRAME_SIZE && payload[0] == MatterIntercomFrameTypePairingCodes) {
            MatterIntercomFrame frame;
            memcpy(&frame, payload, sizeof(frame));
            matter_pairing_codes_copy(&frame, qr, manual);
            fuzz_check(kivo_string_size(qr) <= MATTER_QR_CODE_SIZE);
            fuzz_check(kivo_string_size(manual) <= MATTER_MANUAL_CODE_SIZE);
        }
        kivo_free(payload);
        data += length;
        size -= length;
        // Now and then the service gets to its queue; in between it fills.
        if(length % 3 == 0) matter_process_frames(matter);
    }
    matter_process_frames(matter);
    fuzz_check(kivo_message_queue_get_count(matter->frame_queue) == 0);
    fuzz_check(matter->fabrics.count <= 255);
    fuzz_check(matter->fabrics.last_status <= MatterCommissioningStatusFailed);
    kivo_string_free(manual);
    kivo_string_free(qr);
}

int32_t fuzz_thread(void*) {
    Matter* matter = matter_alloc(sink, nullptr);
    kivo_pubsub_subscribe(matter_get_pubsub(matter), check_event, nullptr);
    for(;;) {
        Input input;
        kivo_message_queue_get(g_inputs, &input, KivoWaitForever);
        run_one(matter, input.data, input.size);
        kivo_semaphore_release(g_done);
    }
}

void quiet_log(const uint8_t*, size_t, void*) {
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kivo_init();
    kivo_log_set_level(KivoLogLevelNone);
    kivo_log_add_handler({quiet_log, nullptr});
    kivo_run_detached();
    g_inputs = kivo_message_queue_alloc(1, sizeof(Input));
    g_done = kivo_semaphore_alloc(1, 0);
    KivoThread* thread = kivo_thread_alloc_ex("MatterSrv", 4096, fuzz_thread, nullptr);
    kivo_thread_start(thread);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    kivo_message_queue_put(g_inputs, &input, KivoWaitForever);
    kivo_semaphore_acquire(g_done, KivoWaitForever);
    return 0;
}
