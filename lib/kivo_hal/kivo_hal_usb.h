#pragma once
/* The board's USB device port as the USB network sees it: the identity the
 * port reports (MAC address, the chip's unique id), the device stack's task,
 * bus state, and the network class's frame path. On the host the bus and the
 * computer behind it are simulated below the class driver. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_HAL_USB_MAC_SIZE 6
#define KIVO_HAL_UID_SIZE 12

/* The 6-byte MAC address assigned to the USB port. */
void kivo_hal_usb_get_mac_address(uint8_t mac[KIVO_HAL_USB_MAC_SIZE]);
/* The microcontroller's 12-byte unique identifier. */
void kivo_hal_uid_get(uint8_t uid[KIVO_HAL_UID_SIZE]);

/* The setup packet of a control transfer, fields in host order. */
typedef struct {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} KivoHalUsbSetup;

typedef enum {
    KivoHalUsbControlStageSetup = 0,
    KivoHalUsbControlStageData = 1,
    KivoHalUsbControlStageAck = 2,
} KivoHalUsbControlStage;

/* What the device stack asks of the firmware: its descriptors and its
 * answers to vendor control requests. A descriptor callback returns the bytes
 * (valid until the next call) and their size, or null when there is none. */
typedef struct {
    const uint8_t* (*device_descriptor)(void* context, size_t* size);
    const uint8_t* (*configuration_descriptor)(void* context, bool high_speed, bool other_speed, size_t* size);
    const uint8_t* (*string_descriptor)(void* context, uint8_t index, uint16_t language, size_t* size);
    const uint8_t* (*bos_descriptor)(void* context, size_t* size);
    /* Accepts (true) or refuses (false, the stack stalls) a vendor request at
     * a stage; at the setup stage `data` and `size` give the answer to send
     * (the stack cuts it to wLength). */
    bool (*vendor_control)(
        void* context, KivoHalUsbControlStage stage, const KivoHalUsbSetup* setup, const uint8_t** data, size_t* size);
    void* context;
} KivoHalUsbDeviceCallbacks;

/* A frame from the computer, on the stack's task. The firmware calls
 * kivo_hal_usb_net_receive_renew() when it is done with the buffer; no further
 * frame is delivered before that. */
typedef void (*KivoHalUsbNetReceiver)(const uint8_t* frame, size_t size, void* context);

/* Copies a frame of `size` bytes into the class's transmit buffer. */
typedef void (*KivoHalUsbNetCopy)(uint8_t* destination, size_t size, void* context);

/* Initialises the device stack on a port with the firmware's callbacks. */
void kivo_hal_usb_init(uint8_t port, const KivoHalUsbDeviceCallbacks* callbacks);
/* Installs the port's interrupt handler. */
void kivo_hal_usb_install_interrupt(void);
/* Runs the device stack's work: waits for bus events and frames and handles
 * them in the caller's thread. Called for ever by the USB service. */
void kivo_hal_usb_task(void);

/* Configured by a computer. */
bool kivo_hal_usb_is_mounted(void);
bool kivo_hal_usb_is_suspended(void);

void kivo_hal_usb_net_set_receiver(KivoHalUsbNetReceiver receiver, void* context);
void kivo_hal_usb_net_receive_renew(void);
/* Whether the class can take a frame of `size` bytes now. */
bool kivo_hal_usb_net_can_xmit(size_t size);
/* Hands one frame to the class, which copies it whole through `copy`. */
void kivo_hal_usb_net_xmit(size_t size, KivoHalUsbNetCopy copy, void* context);

/* Diagnostics of the device stack, for the firmware's log. */
typedef void (*KivoHalUsbLogger)(const char* text, void* context);
void kivo_hal_usb_set_logger(KivoHalUsbLogger logger, void* context);

#ifdef __cplusplus
}
#endif
