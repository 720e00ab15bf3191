/* GATT service objects: their characteristics, the frames of one service,
 * and their processing on the BLE thread. */
#include "ble_i.h"

#include <stdio.h>
#include <string.h>

#define TAG BLE_SERVICE_TAG

namespace {

void service_send(BleServiceObject* service, uint8_t frame_type, uint8_t command, bool result, size_t data_size) {
    BleIntercomFrameGeneric* out = service->out;
    ble_frame_set(out, BleIntercomFrameSourceService, frame_type, command, service->descriptor->index, result);
    out->data_size = static_cast<uint32_t>(data_size);
    ble_send_frame(service->ble, out);
}

/* A pack of the characteristics (all, or only the modified ones) into the
 * outgoing frame; the number of bytes, 0 when none was modified. */
size_t service_pack(BleServiceObject* service, bool all) {
    BlePackWriter writer;
    ble_pack_writer_init(&writer, service->out->data, BLE_INTERCOM_FRAME_DATA_SIZE_MAX);
    for(uint8_t i = 0; i < service->descriptor->char_count; i++) {
        BleCharacteristicObject* c = &service->characteristics[i];
        if(!all && !c->modified) continue;
        c->modified = false;
        ble_pack_add(&writer, c->descriptor->intercom_index, c->data, static_cast<uint8_t>(c->data_size));
    }
    return writer.data[0] == 0 && !all ? 0 : writer.size;
}

/* A failure of a service; before it is ready it fails the whole BLE. */
void service_fail(BleServiceObject* service, const char* reason) {
    snprintf(service->error, sizeof(service->error), "%s - %s", service->descriptor->name, reason);
    if(service->ready) {
        KIVO_LOG_W(TAG, "Error: %s", service->error);
        return;
    }
    Ble* ble = service->ble;
    ble_set_state(ble, BleServiceStateError);
    snprintf(ble->error, sizeof(ble->error), "%s", service->error);
    KIVO_LOG_E(TAG, "Error: %s", ble->error);
    ble->post_process = nullptr;
    ble_command_complete(ble, false);
}

BleCharacteristicObject* characteristic_of(BleServiceObject* service, uint8_t intercom_index) {
    for(uint8_t i = 0; i < service->descriptor->char_count; i++) {
        if(service->characteristics[i].descriptor->intercom_index == intercom_index) return &service->characteristics[i];
    }
    return nullptr;
}

/* Stores data in a characteristic; a characteristic without a size gets its
 * buffer at the first write and keeps that size. */
bool characteristic_store(BleCharacteristicObject* c, const uint8_t* data, size_t size) {
    if(c->data == nullptr) {
        if(size == 0) return true;
        c->data = static_cast<uint8_t*>(kivo_malloc(size));
        c->max_data_size = static_cast<uint16_t>(size);
    }
    if(size > c->max_data_size) return false;
    if(size > 0) memcpy(c->data, data, size);
    c->data_size = static_cast<uint16_t>(size);
    return true;
}

/* A phone wrote characteristics. */
void service_update_request(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if(frame->data_size == 0 || frame->data[0] == 0) {
        KIVO_LOG_W(TAG, "Data_size == 0");
        return;
    }
    uint16_t max_sizes[BLE_CHARACTERISTIC_MAX] = {};
    uint8_t highest = 0;
    for(uint8_t i = 0; i < service->descriptor->char_count; i++) {
        const BleCharacteristicObject* c = &service->characteristics[i];
        uint8_t index = c->descriptor->intercom_index;
        // A characteristic without a buffer yet takes one entry's worth.
        max_sizes[index] = c->data ? c->max_data_size : UINT8_MAX;
        highest = KIVO_MAX(highest, static_cast<uint8_t>(index + 1));
    }
    if(!ble_pack_check(frame->data, frame->data_size, highest, max_sizes)) {
        KIVO_LOG_W(TAG, "%s - malformed pack dropped", service->descriptor->name);
        return;
    }
    BlePackReader reader;
    BlePackEntry entry;
    ble_pack_reader_init(&reader, frame->data, frame->data_size);
    while(ble_pack_next(&reader, &entry)) {
        BleCharacteristicObject* c = characteristic_of(service, entry.index);
        if(c == nullptr || !characteristic_store(c, entry.data, entry.data_size)) continue;
        c->modified = true;
        if(c->update_callback) {
            c->update_callback(c, c->update_context);
            c->modified = false;
        }
    }
    service->out->data[0] = frame->data[0];
    service_send(service, BleIntercomFrameTypeResponse, BleServiceCommandUpdate, frame->result, 1);
}

/* The co-processor delivered a local write: data byte 0 is a count, byte 1
 * the characteristic. */
void service_update_response(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if(frame->data_size < 2) return;
    BleCharacteristicObject* c = characteristic_of(service, frame->data[1]);
    if(c == nullptr || c->tx_done_callback == nullptr) return;
    for(uint8_t i = 0; i < frame->data[0]; i++) c->tx_done_callback(c->tx_done_context);
}

void service_handle_frame(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if(!frame->result) {
        char reason[64];
        snprintf(reason, sizeof(reason), "Error, frame_type: %d, cmd: %d,", frame->frame_type, frame->command);
        service_fail(service, reason);
        return;
    }
    bool request = frame->frame_type == BleIntercomFrameTypeRequest;
    switch(frame->command) {
    case BleServiceCommandInit:
        if(!request) {
            service->ready = true;
        } else if(service->descriptor->init && !service->descriptor->init(service)) {
            service_fail(service, "init failed");
        } else {
            size_t size = service_pack(service, true);
            service_send(service, BleIntercomFrameTypeRequest, BleServiceCommandInit, true, size);
        }
        break;
    case BleServiceCommandUpdate:
        if(request) {
            service_update_request(service, frame);
        } else {
            service_update_response(service, frame);
        }
        break;
    default:
        KIVO_LOG_W(TAG, "%s - unknown command %d", service->descriptor->name, frame->command);
        break;
    }
}

void service_run(BleServiceObject* service) {
    if(!service->ready) return;
    if(service->descriptor->run && !service->descriptor->run(service)) {
        KIVO_LOG_W(TAG, "%s - run error", service->descriptor->name);
    }
    size_t size = service_pack(service, false);
    if(size > 0) service_send(service, BleIntercomFrameTypeRequest, BleServiceCommandUpdate, true, size);
}

} // namespace

extern "C" {

BleServiceObject* ble_service_alloc(Ble* ble, const BleServiceDescriptor* descriptor) {
    auto* service = static_cast<BleServiceObject*>(kivo_calloc(1, sizeof(BleServiceObject)));
    service->ble = ble;
    service->descriptor = descriptor;
    service->queue = ble->queue;
    service->lock = kivo_mutex_alloc(KivoMutexTypeRecursive);
    service->frame_lock = kivo_semaphore_alloc(1, 1);
    service->frame = static_cast<BleIntercomFrameGeneric*>(kivo_calloc(1, sizeof(BleIntercomFrameGeneric)));
    service->out = static_cast<BleIntercomFrameGeneric*>(kivo_calloc(1, sizeof(BleIntercomFrameGeneric)));
    for(uint8_t i = 0; i < descriptor->char_count; i++) {
        BleCharacteristicObject* c = &service->characteristics[i];
        c->descriptor = &descriptor->characteristics[i];
        c->max_data_size = c->descriptor->initial_size;
        c->data_size = c->descriptor->initial_size;
        if(c->max_data_size > 0) c->data = static_cast<uint8_t*>(kivo_calloc(1, c->max_data_size));
    }
    return service;
}

void ble_service_free(BleServiceObject* service) {
    for(BleCharacteristicObject& c : service->characteristics) kivo_free(c.data);
    kivo_free(service->context);
    kivo_free(service->frame);
    kivo_free(service->out);
    kivo_semaphore_free(service->frame_lock);
    kivo_mutex_free(service->lock);
    kivo_free(service);
}

bool ble_service_enqueue(BleServiceObject* service) {
    if(kivo_message_queue_put(service->queue, &service, BLE_ENQUEUE_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "%s - unable to enqueue for processing", service->descriptor->name);
        return false;
    }
    return true;
}

void ble_service_put_frame(BleServiceObject* service, const BleIntercomFrameGeneric* frame) {
    if(kivo_semaphore_acquire(service->frame_lock, BLE_FRAME_LOCK_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "%s - frame lock failed", service->descriptor->name);
        return;
    }
    memcpy(service->frame, frame, BLE_INTERCOM_FRAME_HEADER_SIZE + frame->data_size);
    service->frame_pending = true;
    if(!ble_service_enqueue(service)) {
        service->frame_pending = false;
        kivo_semaphore_release(service->frame_lock);
    }
}

void ble_service_process(BleServiceObject* service) {
    if(kivo_mutex_acquire(service->lock, BLE_SERVICE_LOCK_TIMEOUT_MS) != KivoStatusOk) {
        KIVO_LOG_W(TAG, "%s - lock failed", service->descriptor->name);
        return;
    }
    if(service->frame_pending) {
        service_handle_frame(service, service->frame);
        service->frame_pending = false;
        kivo_semaphore_release(service->frame_lock);
    } else {
        service_run(service);
    }
    kivo_mutex_release(service->lock);
}

bool ble_service_write_data(BleServiceObject* service, uint8_t index, const uint8_t* data, size_t size) {
    if(kivo_mutex_acquire(service->lock, BLE_SERVICE_LOCK_TIMEOUT_MS) != KivoStatusOk) return false;
    BleCharacteristicObject* c = characteristic_of(service, index);
    bool stored = c != nullptr && size <= UINT8_MAX && characteristic_store(c, data, size);
    if(stored) {
        if(c->update_callback) {
            c->update_callback(c, c->update_context);
        } else {
            c->modified = true;
        }
    }
    kivo_mutex_release(service->lock);
    return stored && ble_service_enqueue(service);
}

void ble_service_set_update_callback(
    BleServiceObject* service, uint8_t index, BleCharacteristicUpdateCallback callback, void* context) {
    kivo_check(kivo_mutex_acquire(service->lock, KivoWaitForever) == KivoStatusOk);
    BleCharacteristicObject* c = characteristic_of(service, index);
    if(c) {
        c->update_callback = callback;
        c->update_context = context;
    }
    kivo_mutex_release(service->lock);
}

void ble_service_set_tx_done_callback(
    BleServiceObject* service, uint8_t index, BleCharacteristicTxDoneCallback callback, void* context) {
    kivo_check(kivo_mutex_acquire(service->lock, KivoWaitForever) == KivoStatusOk);
    BleCharacteristicObject* c = characteristic_of(service, index);
    if(c) {
        c->tx_done_callback = callback;
        c->tx_done_context = context;
    }
    kivo_mutex_release(service->lock);
}

} // extern "C"
