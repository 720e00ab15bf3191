#pragma once
/* The input service: keys and the slide switch, read by the network
 * co-processor, turned into key events with short, long and repeat presses. */
#include <core/base.h>
#include <core/kivo_state.h>
#include <core/kivo_string.h>
#include <core/pubsub.h>

typedef struct PipeSide PipeSide;

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"
#define RECORD_INPUT "input"

typedef enum {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyStart = 6,
    InputKeyVorn = 7,
    InputKeyCustom = 8,
    InputKeyOff = 9,
    InputKeyApps = 10,
    InputKeySettings = 11,
    InputKeyMAX = 12,
} InputKey;

typedef enum {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef enum {
    InputSwitchPositionVorn = 0,
    InputSwitchPositionStatus = 1,
    InputSwitchPositionOff = 2,
    InputSwitchPositionApps = 3,
    InputSwitchPositionSettings = 4,
    InputSwitchPositionMAX = 5, /* no position reported yet */
} InputSwitchPosition;

/* Published on "input_events". */
typedef struct {
    uint8_t key;             /* InputKey */
    uint8_t type;            /* InputType */
    uint8_t sequence_source; /* always 0 */
    uint32_t sequence_number; /* of the press this event belongs to; 0 when injected by command */
} InputEvent;

/* The co-processor's message on the input channel: exactly 4 bytes. */
typedef enum {
    InputDeviceButton = 0,
    InputDeviceSwitch = 1,
    InputDeviceEncoder = 2,
} InputDevice;

typedef enum {
    InputButtonOk = 0,
    InputButtonBack = 1,
    InputButtonStart = 2,
    InputButtonMAX = 3,
} InputButton;

typedef enum {
    InputActionPress = 0,
    InputActionRelease = 1,
} InputAction;

typedef struct __attribute__((packed)) {
    uint8_t device;
    uint8_t reserved;
    union __attribute__((packed)) {
        struct __attribute__((packed)) {
            uint8_t button;
            uint8_t action;
        };
        uint8_t switch_position;
        int16_t encoder_delta; /* little-endian */
    };
} InputCommonEvent;

typedef struct Input Input;

/* From any thread: only raise the service loop's key flags. */
void input_key_press(Input* input, InputKey key);
void input_key_release(Input* input, InputKey key);
/* Press and release at once. */
void input_key_toggle(Input* input, InputKey key);

/* The switch position cell (one byte, InputSwitchPosition). */
KivoState* input_get_switch_pos(Input* input);

const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

/* Service thread entry; never returns. */
int32_t input_srv(void* context);

/* The "input" command; `pipe` is the shell's PipeSide, also the command's
 * standard output. */
void input_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
