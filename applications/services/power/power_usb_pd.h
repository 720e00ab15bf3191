#pragma once
/* The USB Power Delivery sink of the power service. Its events are queued
 * from interrupt context and drained by the power service's loop. */
#include "power.h"

#include <kivo.h>

typedef struct PowerUsbPd PowerUsbPd;

/* The negotiated (or advertised) voltage and current, on the loop's thread. */
typedef void (*PowerUsbPdCallback)(uint16_t millivolts, uint16_t milliamps, void* context);

typedef enum {
    PdEventIdCcChange = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCcPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

#define POWER_USB_PD_MESSAGE_MAX 30

typedef struct {
    uint8_t id; /* PdEventId */
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc;
        struct {
            uint8_t size;
            uint8_t data[POWER_USB_PD_MESSAGE_MAX];
        } rx;
        struct {
            uint16_t voltage;
            uint16_t current;
        } request;
    };
} PdEvent;

PowerUsbPd* power_usb_pd_alloc(KivoEventLoop* loop, PowerUsbPdCallback callback, void* context);
void power_usb_pd_free(PowerUsbPd* usb_pd);
/* Starts the negotiation (reception on the active CC line). */
void power_usb_pd_start(PowerUsbPd* usb_pd);
/* Queues a request when a capability matches; false otherwise. A current
 * of 0 asks for the capability's maximum. */
bool power_usb_pd_request(PowerUsbPd* usb_pd, uint16_t millivolts, uint16_t milliamps);
/* Copies the source's capability list and the current contract. */
void power_usb_pd_get_capabilities(PowerUsbPd* usb_pd, PowerPdInfo* info);

/* Request selection: the last fixed capability of exactly that voltage with
 * enough current, else the last PPS one whose range holds it; null when
 * none fits. */
const PowerPdCap* power_usb_pd_select(const PowerPdInfo* info, uint16_t millivolts, uint16_t milliamps);
/* Parses Source_Capabilities objects into `info` (at most 7). */
void power_usb_pd_parse_capabilities(PowerPdInfo* info, const uint32_t* objects, size_t count);
typedef enum {
    PdMessageKindInvalid = 0,     /* too short, or shorter than its objects */
    PdMessageKindControl = 1,
    PdMessageKindData = 2,
    PdMessageKindExtended = 3,
} PdMessageKind;

/* One received message from the cable (outside input): its header fields
 * and data objects. */
typedef struct {
    uint16_t header;
    uint8_t type;
    uint8_t count;
    uint32_t objects[7];
} PdMessage;

PdMessageKind power_usb_pd_parse_message(const uint8_t* data, size_t size, PdMessage* message);

/* Test hook: runs one queued event now (the loop does this). */
void power_usb_pd_handle_event(PowerUsbPd* usb_pd, const PdEvent* event);
