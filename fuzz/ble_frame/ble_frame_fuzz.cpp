/* Channel-5 payloads from the co-processor: the frame check, then the
 * command engine (system frames) or the service's processing (service
 * frames, with their characteristic packs), in the service's own state. The
 * first input byte picks the local state and whether an API command waits;
 * the rest is the payload. Whatever the service sends must be a well-formed
 * frame; characteristics never hold more than their size; the remote
 * address stays terminated. */
#include "fuzz_boot.h"

#include <ble_i.h>
#include <device_name.h>

#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
};

KivoMessageQueue* g_inputs = nullptr;
KivoSemaphore* g_done = nullptr;

void check_sent(Ble*, const void* data, size_t size, void*) {
    fuzz_check(size >= BLE_INTERCOM_FRAME_HEADER_SIZE && size <= BLE_INTERCOM_FRAME_SIZE_MAX);
    BleIntercomFrameGeneric frame;
    fuzz_check(ble_frame_parse(static_cast<const uint8_t*>(data), size, &frame) == BleFrameCheckOk);
    if(frame.source == BleIntercomFrameSourceService && frame.frame_type == BleIntercomFrameTypeRequest) {
        fuzz_check(ble_pack_check(frame.data, frame.data_size, BLE_CHARACTERISTIC_MAX, nullptr));
    }
}

void run_one(Ble* ble, const uint8_t* data, size_t size) {
    uint8_t selector = size > 0 ? data[0] : 0;
    ble_set_state(ble, static_cast<BleServiceState>(selector % 6));
    bool pending = (selector & 0x80) != 0;
    if(pending) {
        // An API command waits for its answer.
        ble->command_active = true;
        ble->command_internal = false;
        ble->command.command = static_cast<uint8_t>(1 + (selector >> 3) % 7);
        kivo_event_flag_clear(ble->command_done, 1);
    }
    for(BleServiceObject* service : ble->services) service->ready = (selector & 0x40) != 0;

    const uint8_t* payload = data + (size > 0);
    size_t payload_size = size - (size > 0);
    BleIntercomFrameGeneric frame;
    if(ble_frame_parse(payload, payload_size, &frame) == BleFrameCheckOk) {
        if(frame.source == BleIntercomFrameSourceSystem) {
            ble_command_engine_run(ble, &frame);
        } else {
            ble_service_put_frame(ble->services[frame.service_index], &frame);
        }
    }
    BleServiceObject* service = nullptr;
    while(kivo_message_queue_get(ble->queue, &service, 0) == KivoStatusOk) ble_service_process(service);

    fuzz_check(ble_get_state(ble) <= BleServiceStateError);
    fuzz_check(strnlen(ble->remote_device_address, BLE_REMOTE_ADDRESS_SIZE) < BLE_REMOTE_ADDRESS_SIZE);
    for(BleServiceObject* s : ble->services) {
        fuzz_check(!s->frame_pending);
        for(uint8_t i = 0; i < s->descriptor->char_count; i++) {
            fuzz_check(s->characteristics[i].data_size <= s->characteristics[i].max_data_size);
        }
    }
    ble->command_active = false;
    ble->post_process = nullptr;
}

int32_t fuzz_thread(void*) {
    Ble* ble = ble_alloc();
    ble->transmit = check_sent;
    for(;;) {
        Input input;
        kivo_message_queue_get(g_inputs, &input, KivoWaitForever);
        run_one(ble, input.data, input.size);
        kivo_semaphore_release(g_done);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_boot_runtime_with_init();
    kivo_log_set_level(KivoLogLevelNone);
    fuzz_boot_storage("ble_frame_fuzz");
    device_name_startup();
    g_inputs = kivo_message_queue_alloc(1, sizeof(Input));
    g_done = kivo_semaphore_alloc(1, 0);
    KivoThread* thread = kivo_thread_alloc_ex("BleSrv", 8192, fuzz_thread, nullptr);
    kivo_thread_set_appid(thread, "ble");
    kivo_thread_start(thread);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input = {data, size};
    kivo_message_queue_put(g_inputs, &input, KivoWaitForever);
    kivo_semaphore_acquire(g_done, KivoWaitForever);
    return 0;
}
