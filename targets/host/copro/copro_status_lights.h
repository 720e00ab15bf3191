#pragma once
/* Channel 3 of the co-processor: the status lights. Decodes the board's
 * 12-byte commands into the preset, colour and brightness shown. */
#include "copro.h"

#include <mutex>
#include <string>

namespace copro {

struct StatusLightsState {
    uint8_t preset = 0; // off
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
    float brightness = 0.0f; // 0..1
    uint32_t commands = 0;
    uint32_t bad_commands = 0;
};

class StatusLightsChannel : public Channel {
public:
    StatusLightsChannel();

    const char* name() const override {
        return "StatusLights";
    }
    void on_receive(const uint8_t* data, size_t size) override;
    void on_reset() override;

    StatusLightsState state() const;
    /* One line: "preset fade colour #102030 alpha 255 brightness 45%". */
    std::string describe() const;

private:
    mutable std::mutex mutex_;
    StatusLightsState state_;
};

const char* status_lights_preset_name(uint8_t preset);

} // namespace copro
