/*
 * Builds 4-byte input events and queues them through send_event, which settles the byte layout and
 * passes on the result of Copro::send. Only the switch is remembered: its position is stored even
 * while the board is not listening and on_board_ready reports it later, whereas button and encoder
 * events are refused then. switch_position_ is atomic because on_board_ready runs on the link
 * thread while another thread may move the switch.
 */
#include "copro_input.h"

#include <cstring>

namespace copro {

namespace {

InputCommonEvent button_event(InputButton button, InputAction action) {
    InputCommonEvent event = {};
    event.device = InputDeviceButton;
    event.button = static_cast<uint8_t>(button);
    event.action = static_cast<uint8_t>(action);
    return event;
}

InputCommonEvent switch_event(uint8_t position) {
    InputCommonEvent event = {};
    event.device = InputDeviceSwitch;
    event.switch_position = position;
    return event;
}

} // namespace

InputChannel::InputChannel(uint8_t switch_position)
    : Channel(IntercomChannelIdInput),
      switch_position_(switch_position) {
}

void InputChannel::on_board_ready() {
    send_event(switch_event(switch_position_));
}

bool InputChannel::send_event(const InputCommonEvent& event, std::chrono::milliseconds delay) {
    static_assert(sizeof(InputCommonEvent) == 4, "input messages are 4 bytes");
    uint8_t bytes[sizeof(InputCommonEvent)];
    memcpy(bytes, &event, sizeof(bytes));
    // The encoder's delta is little-endian on the wire whatever the host.
    if(event.device == InputDeviceEncoder) {
        // A delta of -2 is 0xFFFE and goes out as FE, then FF.
        bytes[2] = static_cast<uint8_t>(event.encoder_delta & 0xFF);
        bytes[3] = static_cast<uint8_t>((event.encoder_delta >> 8) & 0xFF);
    }
    return copro()->send(id(), bytes, sizeof(bytes), delay);
}

bool InputChannel::press(InputButton button) {
    return button < InputButtonMAX && send_event(button_event(button, InputActionPress));
}

bool InputChannel::release(InputButton button) {
    return button < InputButtonMAX && send_event(button_event(button, InputActionRelease));
}

bool InputChannel::tap(InputButton button, std::chrono::milliseconds hold) {
    // A refused press queues no release. The hold counts from the later of queueing and the
    // previous frame's end, so a press that waits in the queue does not shorten it.
    return press(button) && send_event(button_event(button, InputActionRelease), hold);
}

bool InputChannel::turn(int16_t delta) {
    InputCommonEvent event = {};
    event.device = InputDeviceEncoder;
    event.encoder_delta = delta;
    return send_event(event);
}

bool InputChannel::set_switch(uint8_t position) {
    if(position >= InputSwitchPositionMAX) return false;
    // Stored before the readiness check, so a board that becomes ready just after the check is
    // told the new position.
    switch_position_ = position;
    if(!copro()->is_board_ready(id())) return true; // reported once the board listens
    return send_event(switch_event(position));
}

uint8_t InputChannel::switch_position() const {
    return switch_position_;
}

bool InputChannel::send_wrong_size() {
    uint8_t bytes[sizeof(InputCommonEvent) + 1] = {InputDeviceSwitch, 0, switch_position_, 0, 0};
    return copro()->send(id(), bytes, sizeof(bytes));
}

} // namespace copro
