#pragma once
/* Internals of the input service, shared with its tests. */
#include "input.h"

#include <intercom.h>
#include <kivo.h>
#include <pipe.h>

#define INPUT_PRESS_TICKS 150U
#define INPUT_LONG_PRESS_COUNTS 2U
#define INPUT_RELEASE_EVENT_SHIFT InputKeyMAX

typedef struct {
    KivoEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    uint8_t press_counter;
    Input* input;
} InputPinState;

struct Input {
    KivoPubSub* event_pubsub;
    KivoState* switch_pos;
    KivoEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
    IntercomChannel* channel;
};

/* What one message of the input channel asks for. */
typedef enum {
    InputMessageResultPress = 0,
    InputMessageResultRelease = 1,
    InputMessageResultToggle = 2,
    InputMessageResultIgnored = 3,  /* another device */
    InputMessageResultBadSize = 4,  /* not exactly 4 bytes */
    InputMessageResultBadValue = 5, /* button, action or switch position out of range */
} InputMessageResult;

/* Everything the service owns, on the thread that will run its loop. */
Input* input_alloc(void);
/* Only for an input never attached to the intercom; its loop stopped. */
void input_free(Input* input);
/* Opens the input channel; returns once the link can transmit. */
void input_attach_intercom(Input* input, Intercom* intercom);

InputMessageResult input_message_decode(const uint8_t* data, size_t size, InputKey* key);
/* Receive callback of the input channel (intercom receive thread). */
void input_intercom_rx_callback(const uint8_t* data, size_t size, void* context);

