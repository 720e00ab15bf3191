/*
 * Turns button, switch and encoder messages from the intercom into key events on a pubsub. The
 * receive callback decodes a message and merely raises flags on the service's event loop; the
 * loop's callback then starts or stops the key's timer, assigns sequence numbers and publishes.
 * Long and repeat events come from that timer. Counters and sequence live in one InputPinState per
 * key, and the last switch position is kept in a separate state cell.
 */
#include "input_i.h"

#include <string.h>

#define TAG "Input"

namespace {

// Indexed by InputKey, so the order must follow the enum. The "input send" command also matches
// typed words against these strings.
constexpr const char* key_names[InputKeyMAX] = {
    "InputKeyUp",
    "InputKeyDown",
    "InputKeyRight",
    "InputKeyLeft",
    "InputKeyOk",
    "InputKeyBack",
    "InputKeyStart",
    "InputKeyVorn",
    "InputKeyCustom",
    "InputKeyOff",
    "InputKeyApps",
    "InputKeySettings",
};

constexpr const char* type_names[InputTypeMAX] = {
    "InputTypePress",
    "InputTypeRelease",
    "InputTypeShort",
    "InputTypeLong",
    "InputTypeRepeat",
};

// The switch keys run in the same order as InputSwitchPosition, so adding or subtracting this base
// converts between them: position 3 is key 7 + 3 = 10, InputKeyApps.
constexpr InputKey first_switch_key = InputKeyVorn;

bool input_is_switch_key(uint32_t key) {
    return key >= first_switch_key && key <= InputKeySettings;
}

void input_publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    InputEvent event = {};
    event.key = key;
    event.type = type;
    event.sequence_source = 0;
    event.sequence_number = sequence;
    KIVO_LOG_D(TAG, "%s %s #%lu", key_names[key], type_names[type], static_cast<unsigned long>(sequence));
    kivo_pubsub_publish(input->event_pubsub, &event);
}

// Runs every INPUT_PRESS_TICKS while a key is held. At 150 ticks the counter becomes 1 and nothing
// is sent; at 300 it reaches 2 and Long goes out; from 450 on, each run sends Repeat.
void input_press_timer_callback(void* context) {
    auto* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == INPUT_LONG_PRESS_COUNTS) {
        input_publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if(pin->press_counter > INPUT_LONG_PRESS_COUNTS) {
        // Setting the counter back to the threshold makes the next run a Repeat again and keeps
        // the 8-bit counter from wrapping to 0, which would bring a second Long.
        pin->press_counter = INPUT_LONG_PRESS_COUNTS;
        input_publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

// Bits 0 to 11 are presses and bits 12 to 23 releases of the same keys. A key's press is handled
// before its release, so a toggle gives Press, Short, Release in that order.
void input_custom_event_callback(uint32_t events, void* context) {
    auto* input = static_cast<Input*>(context);
    for(uint32_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        InputKey key = static_cast<InputKey>(k);
        if(events & (1U << k)) {
            // The number is kept in the pin so that the Short, Long, Repeat and Release events
            // that follow carry the number of their press.
            pin->sequence = ++input->sequence;
            kivo_event_loop_timer_start(pin->press_timer, INPUT_PRESS_TICKS);
            if(input_is_switch_key(k)) {
                // The cell changes before the press is published, so its
                // subscribers already know the position.
                uint8_t position = static_cast<uint8_t>(k - first_switch_key);
                kivo_state_set(input->switch_pos, &position);
            }
            input_publish(input, key, InputTypePress, pin->sequence);
        }
        if(events & (1U << (k + INPUT_RELEASE_EVENT_SHIFT))) {
            kivo_event_loop_timer_stop(pin->press_timer);
            // Short is sent only if Long has not been: a release after 200 ticks finds the counter
            // at 1 and gives Short then Release, while one after 350 ticks gives just Release.
            if(pin->press_counter < INPUT_LONG_PRESS_COUNTS) input_publish(input, key, InputTypeShort, pin->sequence);
            pin->press_counter = 0;
            input_publish(input, key, InputTypeRelease, pin->sequence);
        }
    }
}

void input_raise(Input* input, uint32_t events) {
    kivo_check(input);
    kivo_event_loop_set_custom_event(input->event_loop, events);
}

// Besides guarding the name tables, this keeps the shifts in range: the highest release bit is 11
// + 12 = 23.
void input_check_key(InputKey key) {
    kivo_check(static_cast<uint32_t>(key) < InputKeyMAX);
}

} // namespace

Input* input_alloc(void) {
    // The sequence, press counters and channel are not set below, so the code relies on this
    // memory arriving zeroed; input_attach_intercom and input_free both test the channel.
    auto* input = static_cast<Input*>(kivo_malloc(sizeof(Input)));
    input->event_pubsub = kivo_pubsub_alloc();
    input->event_loop = kivo_event_loop_alloc();
    for(uint32_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = static_cast<InputKey>(k);
        // The timer callback receives just the pin, so the pin needs a way back to the pubsub.
        // Input must therefore stay at one address.
        pin->input = input;
        pin->press_timer = kivo_event_loop_timer_alloc(
            input->event_loop, input_press_timer_callback, KivoEventLoopTimerTypePeriodic, pin);
    }
    kivo_event_loop_set_custom_event_callback(input->event_loop, input_custom_event_callback, input);
    input->switch_pos = kivo_state_alloc(sizeof(uint8_t));
    uint8_t none = InputSwitchPositionMAX;
    kivo_state_set(input->switch_pos, &none);
    return input;
}

void input_free(Input* input) {
    kivo_check(input && !input->channel);
    // The timers were allocated on the event loop, so they are released before it.
    for(auto& pin : input->pin_states) kivo_event_loop_timer_free(pin.press_timer);
    kivo_event_loop_free(input->event_loop);
    kivo_state_free(input->switch_pos);
    kivo_pubsub_free(input->event_pubsub);
    kivo_free(input);
}

void input_attach_intercom(Input* input, Intercom* intercom) {
    kivo_check(input && intercom && !input->channel);
    input->channel = intercom_channel_open(intercom, IntercomChannelIdInput, input_intercom_rx_callback, input);
}

// The caller must look at the result before using the key: it stays untouched for a bad size or an
// ignored device, but is already written when a button's action turns out bad.
InputMessageResult input_message_decode(const uint8_t* data, size_t size, InputKey* key) {
    kivo_check(data && key);
    if(size != sizeof(InputCommonEvent)) return InputMessageResultBadSize;
    switch(data[0]) {
    // Button numbers follow the order of the keys from InputKeyOk, so button 2 becomes key 4 + 2 =
    // 6, InputKeyStart.
    case InputDeviceButton: {
        uint8_t button = data[2];
        uint8_t action = data[3];
        if(button >= InputButtonMAX) return InputMessageResultBadValue;
        *key = static_cast<InputKey>(InputKeyOk + button);
        if(action == InputActionPress) return InputMessageResultPress;
        if(action == InputActionRelease) return InputMessageResultRelease;
        return InputMessageResultBadValue;
    }
    case InputDeviceSwitch: {
        uint8_t position = data[2];
        if(position >= InputSwitchPositionMAX) return InputMessageResultBadValue;
        *key = static_cast<InputKey>(first_switch_key + position);
        return InputMessageResultToggle;
    }
    case InputDeviceEncoder: {
        // The low byte comes first: FE FF reads as 0xFFFE, which is -2 and so gives InputKeyDown.
        // A delta of 0 takes that branch too.
        auto delta = static_cast<int16_t>(data[2] | (data[3] << 8));
        // One step per message, whatever the magnitude.
        *key = delta > 0 ? InputKeyUp : InputKeyDown;
        return InputMessageResultToggle;
    }
    default:
        return InputMessageResultIgnored;
    }
}

void input_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* input = static_cast<Input*>(context);
    InputKey key = InputKeyMAX;
    switch(input_message_decode(data, size, &key)) {
    case InputMessageResultPress:
        input_key_press(input, key);
        break;
    case InputMessageResultRelease:
        input_key_release(input, key);
        break;
    case InputMessageResultToggle:
        input_key_toggle(input, key);
        break;
    case InputMessageResultIgnored:
        break;
    case InputMessageResultBadSize:
        KIVO_LOG_W(TAG, "Message of %zu bytes dropped", size);
        break;
    // Reading four bytes is within bounds here, because the decoder reports a bad value only after
    // the size check has passed.
    case InputMessageResultBadValue:
        KIVO_LOG_W(
            TAG,
            "Message %02X %02X %02X %02X dropped: value out of range",
            data[0],
            data[1],
            data[2],
            data[3]);
        break;
    }
}

extern "C" {

void input_key_press(Input* input, InputKey key) {
    input_check_key(key);
    input_raise(input, 1U << key);
}

// InputKeyOk, key 4, raises bit 4 + 12 = 16, while its press uses bit 4.
void input_key_release(Input* input, InputKey key) {
    input_check_key(key);
    input_raise(input, 1U << (key + INPUT_RELEASE_EVENT_SHIFT));
}

// Both flags go up in one call, for inputs that have no release of their own, such as a switch
// position or an encoder step.
void input_key_toggle(Input* input, InputKey key) {
    input_check_key(key);
    input_raise(input, (1U << key) | (1U << (key + INPUT_RELEASE_EVENT_SHIFT)));
}

KivoState* input_get_switch_pos(Input* input) {
    kivo_check(input);
    return input->switch_pos;
}

const char* input_get_key_name(InputKey key) {
    input_check_key(key);
    return key_names[key];
}

const char* input_get_type_name(InputType type) {
    kivo_check(static_cast<uint32_t>(type) < InputTypeMAX);
    return type_names[type];
}

int32_t input_srv(void* context) {
    (void)context;
    Input* input = input_alloc();
    kivo_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    input_attach_intercom(input, intercom);
    // The input record is created after the channel is attached, so whoever opens it gets a fully
    // set up service. The events record comes first, letting subscribers in before messages
    // arrive.
    kivo_record_create(RECORD_INPUT, input);
    kivo_event_loop_run(input->event_loop);
    return 0;
}

} // extern "C"
