#pragma once
/* The BLE service: decides what the co-processor's GATT services hold and
 * when BLE is on, over intercom channel 5. Its HTTP repeater gives a phone
 * the device's HTTP API through the Nordic UART service. */
#include <core/base.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BLE "ble"

typedef struct Ble Ble;

typedef enum {
    BleServiceStateReset = 0,
    BleServiceStateInitialization = 1,
    BleServiceStateReady = 2,
    BleServiceStateAdvertising = 3,
    BleServiceStateConnected = 4,
    BleServiceStateError = 5,
} BleServiceState;

typedef enum {
    BlePairingStateUnkown = 0,
    BlePairingStateNotPaired = 1,
    BlePairingStatePaired = 2,
} BlePairingState;

#define BLE_REMOTE_ADDRESS_SIZE 18

/* The co-processor's status (20 bytes on the wire). */
typedef struct {
    uint8_t state;   /* BleServiceState */
    uint8_t pairing; /* BlePairingState */
    char remote_device_address[BLE_REMOTE_ADDRESS_SIZE]; /* always terminated once read */
} BleStatus;

typedef enum {
    BleUartChannelNordic = 0,
    BleUartChannelHM10 = 1,
} BleUartChannel;

/* A phone wrote the Rx characteristic. */
typedef void (*BleUartRxCallback)(size_t size, const uint8_t* data, void* context);
/* A Tx write reached the phone. */
typedef void (*BleUartTxDoneCallback)(void* context);

/* Enable (advertising); true when advertising or connected afterwards. */
bool ble_start(Ble* ble);
/* Disable. */
bool ble_stop(Ble* ble);
/* The co-processor's status. */
bool ble_get_status(Ble* ble, BleStatus* status);
/* Forgets the pairing; false without sending when the status cannot be
 * read or BLE is in Reset or Error. */
bool ble_forget(Ble* ble);
/* The service's own state. */
BleServiceState ble_get_state(Ble* ble);
/* The phone's link as the co-processor last reported it. */
BlePairingState ble_get_pairing(Ble* ble);
/* Channel of BleStatus, published on every status report. */
KivoPubSub* ble_get_status_pubsub(Ble* ble);

/* Writes the Tx characteristic (at most its size); false when it does not
 * fit or the service is not there. */
bool ble_uart_tx_data(Ble* ble, BleUartChannel channel, const uint8_t* data, size_t size);
void ble_uart_set_rx_callback(Ble* ble, BleUartChannel channel, BleUartRxCallback callback, void* context);
void ble_uart_set_tx_done_callback(Ble* ble, BleUartChannel channel, BleUartTxDoneCallback callback, void* context);

/* Service thread entry. */
int32_t ble_srv(void* context);

#ifdef __cplusplus
}
#endif
