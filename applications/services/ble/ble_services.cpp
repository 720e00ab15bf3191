/* The five GATT services the device offers, and the UART API over two of
 * them. */
#include "ble_i.h"

#include <kivo_hal_info.h>
#include <power.h>

#include <string.h>

namespace {

/* ---- Device Information ---- */

struct InfoLookup {
    const char* key;
    char value[64];
    bool found;
};

void info_pair(const char* const* parts, size_t count, const char* value, bool last, void* context) {
    KIVO_UNUSED(last);
    auto* lookup = static_cast<InfoLookup*>(context);
    char key[64] = {};
    size_t used = 0;
    for(size_t i = 0; i < count; i++) {
        size_t length = strlen(parts[i]);
        if(used + length + 2 > sizeof(key)) return;
        if(i) key[used++] = '_';
        memcpy(key + used, parts[i], length);
        used += length;
    }
    if(strcmp(key, lookup->key) != 0) return;
    size_t length = KIVO_MIN(strlen(value), sizeof(lookup->value) - 1);
    memcpy(lookup->value, value, length);
    lookup->value[length] = '\0';
    lookup->found = true;
}

bool device_information_init(BleServiceObject* service) {
    static const char* const keys[] = {"u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"};
    for(uint8_t i = 0; i < KIVO_COUNT_OF(keys); i++) {
        InfoLookup lookup = {keys[i], {}, false};
        kivo_hal_info_get(info_pair, &lookup);
        BleCharacteristicObject* c = &service->characteristics[i];
        size_t length = strlen(lookup.value);
        // The size is set here, once: the text's length.
        if(c->data == nullptr && length > 0) {
            c->data = static_cast<uint8_t*>(kivo_malloc(length));
            c->max_data_size = static_cast<uint16_t>(length);
        }
        length = KIVO_MIN(length, static_cast<size_t>(c->max_data_size));
        if(length > 0) memcpy(c->data, lookup.value, length);
        c->data_size = static_cast<uint16_t>(length);
    }
    return true;
}

/* ---- Battery ---- */

bool battery_update(BleServiceObject* service) {
    PowerInfo info = {};
    // Without a power service (a bare test bench) there is nothing to report.
    if(kivo_record_exists(RECORD_POWER)) {
        auto* power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
        power_get_info(power, &info);
        kivo_record_close(RECORD_POWER);
    }
    BleCharacteristicObject* level = &service->characteristics[0];
    BleCharacteristicObject* status = &service->characteristics[1];
    level->data[0] = KIVO_MIN(info.charge, static_cast<uint8_t>(100));
    level->data_size = 1;
    level->modified = true;
    ble_battery_status_pack(info.is_charging, status->data);
    status->data_size = 3;
    status->modified = true;
    return true;
}

/* ---- Device Events ---- */

struct DeviceEvents {
    uint32_t pending;
    uint32_t sent;
    bool awaiting;
    bool run_queued;
    KivoEventLoopTimer* timer;
};

void events_restore(void* context) {
    auto* events = static_cast<DeviceEvents*>(static_cast<BleServiceObject*>(context)->context);
    if(!events->awaiting) return;
    events->pending |= events->sent;
    events->awaiting = false;
    KIVO_LOG_W(BLE_EVENTS_TAG, "Events restored");
}

void events_tx_done(void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* events = static_cast<DeviceEvents*>(service->context);
    kivo_event_loop_timer_stop(events->timer);
    events->awaiting = false;
    if(events->pending && !events->run_queued) events->run_queued = ble_service_enqueue(service);
}

bool device_events_init(BleServiceObject* service) {
    if(service->context == nullptr) {
        auto* events = static_cast<DeviceEvents*>(kivo_calloc(1, sizeof(DeviceEvents)));
        events->timer = kivo_event_loop_timer_alloc(service->ble->loop, events_restore, KivoEventLoopTimerTypeOnce, service);
        service->context = events;
        service->characteristics[0].tx_done_callback = events_tx_done;
        service->characteristics[0].tx_done_context = service;
    }
    memset(service->characteristics[0].data, 0, 4);
    return true;
}

bool device_events_run(BleServiceObject* service) {
    auto* events = static_cast<DeviceEvents*>(service->context);
    events->run_queued = false;
    if(events->pending == 0 || events->awaiting) return true;
    BleCharacteristicObject* flags = &service->characteristics[0];
    uint32_t mask = events->pending;
    for(int i = 0; i < 4; i++) flags->data[i] = static_cast<uint8_t>(mask >> (8 * i));
    flags->data_size = 4;
    flags->modified = true;
    events->sent = mask;
    events->pending = 0;
    events->awaiting = true;
    kivo_event_loop_timer_start(events->timer, BLE_EVENTS_TIMEOUT_MS);
    return true;
}

const BleCharacteristicDescriptor kDeviceInformation[] = {
    {0, 0, 0, "Serial Number"},
    {1, 0, 0, "Hardware Revision"},
    {2, 0, 0, "Software Revision"},
};
const BleCharacteristicDescriptor kBattery[] = {
    {0, 1, 0, "Battery Level"},
    {1, 3, 0, "Battery Status"},
};
const BleCharacteristicDescriptor kNordicUart[] = {
    {0, BLE_UART_PIECE_SIZE, 0, "Uart Rx"},
    {1, BLE_UART_PIECE_SIZE, 0, "Uart Tx"},
};
const BleCharacteristicDescriptor kHm10Uart[] = {
    {0, BLE_HM10_SIZE, 0, "HM10 Rx"},
    {1, BLE_HM10_SIZE, 0, "HM10 Tx"},
};
const BleCharacteristicDescriptor kDeviceEvents[] = {
    {0, 4, 0, "Event Flags"},
};

BleServiceObject* uart_service(Ble* ble, BleUartChannel channel) {
    if(ble == nullptr) return nullptr;
    if(channel == BleUartChannelNordic) return ble->services[BleServiceIndexNordicUart];
    if(channel == BleUartChannelHM10) return ble->services[BleServiceIndexHm10Uart];
    return nullptr;
}

struct UartRx {
    BleUartRxCallback callback;
    void* context;
};

void uart_rx_update(BleCharacteristicObject* c, void* context) {
    auto* rx = static_cast<UartRx*>(context);
    if(rx->callback) rx->callback(c->data_size, c->data, rx->context);
}

} // namespace

extern "C" {

const BleServiceDescriptor ble_service_descriptors[BLE_SERVICE_COUNT] = {
    {0, 3, 0, kDeviceInformation, "Device Information", device_information_init, nullptr},
    {1, 2, 0, kBattery, "Battery Service", battery_update, battery_update},
    {2, 2, 0, kNordicUart, "Nordic UART", nullptr, nullptr},
    {3, 2, 0, kHm10Uart, "HM10 UART", nullptr, nullptr},
    {4, 1, 0, kDeviceEvents, "Device Events", device_events_init, device_events_run},
};

void ble_battery_status_pack(bool charging, uint8_t out[3]) {
    uint16_t state = 1U;                               // battery present
    state |= static_cast<uint16_t>(charging ? 1U : 0U) << 1; // wired source
    state |= static_cast<uint16_t>(charging ? 1U : 2U) << 5; // charging, or discharging
    state |= 1U << 7;                                  // charge level good
    state |= 2U << 9;                                  // charging type
    out[0] = 0;                                        // flags
    out[1] = static_cast<uint8_t>(state);
    out[2] = static_cast<uint8_t>(state >> 8);
}

void ble_service_events_name_changed(BleServiceObject* service) {
    auto* events = static_cast<DeviceEvents*>(service->context);
    if(events == nullptr) return;
    events->pending |= BleServiceDeviceEventFlagBitNameChange;
    if(!events->awaiting && !events->run_queued) events->run_queued = ble_service_enqueue(service);
}

void ble_service_events_free(BleServiceObject* service) {
    auto* events = static_cast<DeviceEvents*>(service->context);
    if(events == nullptr) return;
    kivo_event_loop_timer_free(events->timer);
    events->timer = nullptr;
}

bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size) {
    BleServiceObject* service = uart_service(ble, channel);
    if(service == nullptr || !service->ready) return false;
    if(size > service->characteristics[1].max_data_size) return false;
    return ble_service_write_data(service, 1, data, size);
}

void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartRxCallback callback, void* context) {
    BleServiceObject* service = uart_service(ble, channel);
    kivo_check(service);
    if(service->context == nullptr) service->context = kivo_calloc(1, sizeof(UartRx));
    auto* rx = static_cast<UartRx*>(service->context);
    rx->callback = callback;
    rx->context = context;
    ble_service_set_update_callback(service, 0, callback ? uart_rx_update : nullptr, rx);
}

void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context) {
    BleServiceObject* service = uart_service(ble, channel);
    kivo_check(service);
    ble_service_set_tx_done_callback(service, 1, callback, context);
}

} // extern "C"
