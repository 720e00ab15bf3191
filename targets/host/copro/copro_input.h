#pragma once
/* Channel 0 of the co-processor: the three buttons, the five-position
 * switch and the rotary encoder, reported to the board as 4-byte messages,
 * one per frame. */
#include "copro.h"

#include <input.h>

namespace copro {

class InputChannel : public Channel {
public:
    explicit InputChannel(uint8_t switch_position = InputSwitchPositionVorn);

    const char* name() const override {
        return "Input";
    }
    /* The board listens now: it learns where the switch stands at once. */
    void on_board_ready() override;

    /* False while the board does not listen (keys pressed then are lost). */
    bool press(InputButton button);
    bool release(InputButton button);
    /* Press, and release after `hold`. */
    bool tap(InputButton button, std::chrono::milliseconds hold);
    /* One encoder message; a positive delta turns up. */
    bool turn(int16_t delta);
    /* Moves the switch; the board hears of it now or once it listens. */
    bool set_switch(uint8_t position);
    uint8_t switch_position() const;

    /* Fault: a message one byte too long. */
    bool send_wrong_size();

private:
    bool send_event(const InputCommonEvent& event, std::chrono::milliseconds delay = {});

    std::atomic<uint8_t> switch_position_;
};

} // namespace copro
