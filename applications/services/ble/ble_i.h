#pragma once
/* Inside the BLE service. */
#include "ble.h"
#include "ble_frame.h"

#include <intercom.h>
#include <kivo.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_TAG "BLE_U5"
#define BLE_SERVICE_TAG "BleServiceU5"
#define BLE_EVENTS_TAG "BleDeviceEvents"
#define BLE_HTTP_TAG "BleHttp"

#define BLE_LOCK_TIMEOUT_MS 100U
#define BLE_MAILBOX_TIMEOUT_MS 100U
#define BLE_SERVICE_LOCK_TIMEOUT_MS 2000U
#define BLE_FRAME_LOCK_TIMEOUT_MS 2000U
#define BLE_ENQUEUE_TIMEOUT_MS 100U
#define BLE_MESSAGE_QUEUE_SIZE 5U
#define BLE_CHARACTERISTIC_MAX 3U
#define BLE_UART_PIECE_SIZE 237U
#define BLE_HM10_SIZE 100U
#define BLE_EVENTS_TIMEOUT_MS 500U
/* The co-processor's answer to a command (for Init: to each step of it). */
#define BLE_ANSWER_TIMEOUT_MS 5000U

typedef enum {
    BleEventTypeInitOnStart = 1,
    BleEventTypeEnableOnStart = 2,
    BleEventTypeIncomingMessage = 4,
    BleEventTypeFrameReceived = 8,
    BleEventTypeDeviceNameChanged = 16,
} BleEventType;

typedef enum {
    BleServiceIndexDeviceInformation = 0,
    BleServiceIndexBattery = 1,
    BleServiceIndexNordicUart = 2,
    BleServiceIndexHm10Uart = 3,
    BleServiceIndexDeviceEvents = 4,
} BleServiceIndex;

typedef enum {
    BleServiceDeviceEventFlagBitNameChange = 1U << 0,
} BleServiceDeviceEvents;

typedef struct BleServiceObject BleServiceObject;
typedef struct BleCharacteristicObject BleCharacteristicObject;

typedef bool (*BleServiceFunction)(BleServiceObject* service);
typedef void (*BleCharacteristicUpdateCallback)(BleCharacteristicObject* characteristic, void* context);
typedef void (*BleCharacteristicTxDoneCallback)(void* context);

typedef struct {
    uint8_t intercom_index;
    uint16_t initial_size; /* 0: the first write decides */
    uint8_t security;      /* permissions: 0 for all */
    const char* name;
} BleCharacteristicDescriptor;

typedef struct {
    uint8_t index;
    uint8_t char_count;
    uint8_t init_method;
    const BleCharacteristicDescriptor* characteristics;
    const char* name;
    BleServiceFunction init;
    BleServiceFunction run;
} BleServiceDescriptor;

struct BleCharacteristicObject {
    bool modified;
    uint16_t max_data_size;
    uint16_t data_size;
    uint16_t cccd_value;
    uint16_t cccd_handle;
    uint16_t handle;
    uint8_t* data;
    BleCharacteristicUpdateCallback update_callback;
    void* update_context;
    BleCharacteristicTxDoneCallback tx_done_callback;
    void* tx_done_context;
    const BleCharacteristicDescriptor* descriptor;
};

struct BleServiceObject {
    bool ready;
    const BleServiceDescriptor* descriptor;
    BleCharacteristicObject characteristics[BLE_CHARACTERISTIC_MAX];
    KivoMessageQueue* queue;
    KivoMutex* lock;
    IntercomChannel* channel;
    KivoSemaphore* frame_lock;
    volatile bool frame_pending;
    BleIntercomFrameGeneric* frame; /* the received frame */
    BleIntercomFrameGeneric* out;   /* the frame being sent */
    char error[96];
    void* context;
    Ble* ble;
};

typedef void (*BlePostProcess)(Ble* ble);
/* Sends a frame on channel 5 (the intercom; tests put a recorder here). */
typedef void (*BleTransmit)(Ble* ble, const void* data, size_t size, void* context);

typedef struct BleHttp BleHttp;

struct Ble {
    BleServiceState state;
    BlePairingState pairing;
    KivoMutex* lock;
    BleIntercomFrameGeneric mailbox;
    KivoSemaphore* mailbox_semaphore;
    KivoEventLoop* loop;
    KivoMessageQueue* queue; /* BleServiceObject* */
    Intercom* intercom;
    IntercomChannel* channel;
    BleTransmit transmit;
    void* transmit_context;
    char error[96];
    BleServiceObject* services[BLE_SERVICE_COUNT];
    char remote_device_address[BLE_REMOTE_ADDRESS_SIZE];
    KivoPubSub* status_pubsub;

    /* The current command. */
    BleIntercomFrameGeneric command;
    KivoMutex* command_mutex;
    KivoEventFlag* command_done;
    bool command_active;
    bool command_internal;
    bool command_result;
    BlePostProcess post_process;
    KivoEventLoopTimer* answer_timer;

    BleIntercomFrameGeneric out;      /* system frames being sent */
    BleIntercomFrameGeneric received; /* the receive thread's frame being checked */
    KivoPubSubSubscription* name_subscription;
    BleHttp* http;
};

/* ---- service (ble.cpp) ---- */
Ble* ble_alloc(void);
void ble_free(Ble* ble);
/* The receiver of channel 5 (also the fuzzing entry). */
void ble_receive(const uint8_t* data, size_t size, void* context);
void ble_command_engine_run(Ble* ble, const BleIntercomFrameGeneric* frame);
void ble_custom_event(uint32_t events, void* context);
/* An API command: the response's data is copied back into `data`. */
void ble_send_message(Ble* ble, uint8_t command, uint8_t* data, size_t size, bool* result);
void ble_set_state(Ble* ble, BleServiceState state);
/* Completes the current command (with an internal one, releases its mutex). */
void ble_command_complete(Ble* ble, bool result);
void ble_send_frame(Ble* ble, const BleIntercomFrameGeneric* frame);

typedef struct {
    void (*request)(Ble* ble, const BleIntercomFrameGeneric* frame);
    void (*response)(Ble* ble, const BleIntercomFrameGeneric* frame);
} BleCommandHandlers;
extern const BleCommandHandlers ble_commands[BleCommandCount];

/* ---- settings (ble_settings.cpp) ---- */
bool ble_settings_load_enabled(void);
void ble_settings_save_enabled(bool enabled);

/* ---- GATT services (ble_service.cpp, ble_services.cpp) ---- */
extern const BleServiceDescriptor ble_service_descriptors[BLE_SERVICE_COUNT];
BleServiceObject* ble_service_alloc(Ble* ble, const BleServiceDescriptor* descriptor);
void ble_service_free(BleServiceObject* service);
/* From the receive thread: hands a frame to the service and queues it. */
void ble_service_put_frame(BleServiceObject* service, const BleIntercomFrameGeneric* frame);
/* Queues a Run of the service. */
bool ble_service_enqueue(BleServiceObject* service);
/* On the BLE thread. */
void ble_service_process(BleServiceObject* service);
/* Any thread: stores the data and queues a Run. */
bool ble_service_write_data(BleServiceObject* service, uint8_t index, const uint8_t* data, size_t size);
void ble_service_set_update_callback(
    BleServiceObject* service, uint8_t index, BleCharacteristicUpdateCallback callback, void* context);
void ble_service_set_tx_done_callback(
    BleServiceObject* service, uint8_t index, BleCharacteristicTxDoneCallback callback, void* context);
/* The device-name change for the Device Events service. */
void ble_service_events_name_changed(BleServiceObject* service);
/* Its timer, before the event loop goes. */
void ble_service_events_free(BleServiceObject* service);
/* Battery Status layout. */
void ble_battery_status_pack(bool charging, uint8_t out[3]);

/* ---- HTTP repeater (ble_http.cpp) ---- */
BleHttp* ble_http_alloc(Ble* ble);
void ble_http_free(BleHttp* http);
void ble_http_start(BleHttp* http);
void ble_http_stop(BleHttp* http);
/* The phone's link changed (pairing, connection). */
void ble_http_link_changed(BleHttp* http);
/* Where the repeater connects (tests point it at a server of their own). */
void ble_http_set_target(const char* url);

#ifdef __cplusplus
}
#endif
