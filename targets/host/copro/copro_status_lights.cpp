/*
 * Decodes fixed-size light commands into state_ and logs one line for each, whether applied or
 * dropped. Byte 8 selects the command, which decides how the leading bytes are read: as preset and
 * colour, or as a brightness float. A rejected command changes nothing but bad_commands. mutex_
 * guards state_, as the link thread writes it while state() and describe() may be called from
 * other threads.
 */
#include "copro_status_lights.h"

#include <intercom_frame.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace copro {

namespace {

constexpr size_t command_size = 12;
constexpr uint8_t command_run_preset = 0;
constexpr uint8_t command_set_brightness = 1;
constexpr const char* preset_names[] = {"off", "static", "fade", "rainbow", "blink"};

std::string describe_state(const StatusLightsState& s) {
    char text[128];
    // Brightness is rounded, not cut: 0.456 shows as 46%.
    snprintf(text,
             sizeof(text),
             "preset %s colour #%02X%02X%02X alpha %u brightness %d%%",
             status_lights_preset_name(s.preset),
             s.r,
             s.g,
             s.b,
             s.a,
             static_cast<int>(std::lround(s.brightness * 100.0f)));
    return text;
}

} // namespace

const char* status_lights_preset_name(uint8_t preset) {
    return preset < sizeof(preset_names) / sizeof(preset_names[0]) ? preset_names[preset] : "unknown";
}

StatusLightsChannel::StatusLightsChannel()
    : Channel(IntercomChannelIdStatusLights) {
}

void StatusLightsChannel::on_receive(const uint8_t* data, size_t size) {
    std::string line;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The size is tested first so that data[8] is not read from a short message. An unknown
        // command code also lands here, so the log may speak of 12 bytes.
        if(size != command_size || data[8] > command_set_brightness) {
            state_.bad_commands++;
            line = "Status lights: command of " + std::to_string(size) + " bytes dropped";
        } else if(data[8] == command_run_preset) {
            if(data[0] >= sizeof(preset_names) / sizeof(preset_names[0])) {
                state_.bad_commands++;
                line = "Status lights: unknown preset " + std::to_string(data[0]);
            } else {
                state_.preset = data[0];
                // Colour arrives as blue, green, red, alpha. Brightness keeps its earlier value.
                state_.b = data[1];
                state_.g = data[2];
                state_.r = data[3];
                state_.a = data[4];
                state_.commands++;
                line = "Status lights: " + describe_state(state_);
            }
        } else {
            // The float travels low byte first: 00 00 00 3F gives 0x3F000000, which is 0.5.
            uint32_t bits = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
            float value;
            memcpy(&value, &bits, sizeof(value));
            // NaN would pass both range comparisons, so it needs the isfinite test.
            if(!std::isfinite(value) || value < 0.0f || value > 1.0f) {
                state_.bad_commands++;
                line = "Status lights: brightness out of range dropped";
            } else {
                state_.brightness = value;
                state_.commands++;
                line = "Status lights: " + describe_state(state_);
            }
        }
    }
    // Logged after the lock is released, so a log callback may call state() or describe() without
    // deadlock.
    copro()->log(line);
}

void StatusLightsChannel::on_reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The command counters start again from zero too.
    state_ = StatusLightsState();
}

StatusLightsState StatusLightsChannel::state() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::string StatusLightsChannel::describe() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return describe_state(state_);
}

} // namespace copro
