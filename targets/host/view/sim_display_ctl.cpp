/*
 * Puts the simulated panels on the control interface and draws two fixed pictures for tests. A
 * display request takes a fresh reading of the glass and sends it as text, or only a short reply
 * when the caller already holds that generation, so a viewer can ask often at little cost. A
 * second command sets or clears the fault of the front panel's supply. The pattern functions only
 * fill a new buffer and return it; they do not show it on a panel.
 */
#include "sim_display_ctl.h"

#include "sim_display_image.h"

#include <back_display.h>
#include <front_display.h>
#include <kivo.h>
#include <sim_ctl.h>
#include <sim_displays.h>

#include <cstdlib>
#include <vector>

namespace sim::view {

namespace {

ctl::Reply display_command(const std::vector<std::string>& args) {
    Panel panel;
    if(args.empty() || args.size() > 2 || !parse_panel(args[0], &panel)) {
        return ctl::Reply::error("usage: display front|back [GENERATION]");
    }
    // Read once, so the generation compared below and the pixels sent belong to the same Glass.
    Glass glass = read(panel);
    if(args.size() == 2) {
        char* end = nullptr;
        unsigned long since = strtoul(args[1].c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so "12x" leaves end at the "x" and
        // is refused.
        if(!end || *end) return ctl::Reply::error("generation must be a number");
        // Only an equal generation counts as unchanged. A larger number than the current one,
        // perhaps kept from an earlier run, still gets the whole frame.
        if(since == glass.generation) return ctl::Reply::success("unchanged " + std::to_string(glass.generation));
    }
    return ctl::Reply::success(to_text(glass));
}

/* Colour bars with a falling ramp, and a white frame round the panel. */
} // namespace

std::vector<uint8_t> front_test_pattern() {
    static const uint8_t bars[8][3] = {
        {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
        {255, 0, 255}, {0, 0, 255}, {255, 0, 0}, {40, 40, 40}}; // B, G, R
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for(uint32_t y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        for(uint32_t x = 0; x < FRONT_DISPLAY_WIDTH; x++) {
            uint8_t* pixel = &frame[(y * FRONT_DISPLAY_WIDTH + x) * 3];
            bool edge = x == 0 || y == 0 || x == FRONT_DISPLAY_WIDTH - 1 || y == FRONT_DISPLAY_HEIGHT - 1;
            // Eight bars of equal width: at 72 pixels each is 9 wide, so x = 8 is still bar 0 and
            // x = 71 is bar 7.
            const uint8_t* bar = bars[(x * 8) / FRONT_DISPLAY_WIDTH];
            // Falls from 255 in row 0 to 75 in row 15. The value is unsigned and would wrap from
            // row 22 on, so a taller panel needs a smaller step.
            uint32_t scale = 255 - y * 12;
            for(int c = 0; c < 3; c++) pixel[c] = edge ? 255 : static_cast<uint8_t>(bar[c] * scale / 255);
        }
    }
    return frame;
}

/* Sixteen grey steps across, a checker board in the lower half, a border. */
std::vector<uint8_t> back_test_pattern() {
    uint32_t width = back_display_get_width();
    uint32_t height = back_display_get_height();
    std::vector<uint8_t> frame(width * height);
    for(uint32_t y = 0; y < height; y++) {
        for(uint32_t x = 0; x < width; x++) {
            // The step number runs from 0 to 15, and 17 spreads it over the full range, as 15 * 17
            // = 255.
            uint8_t value = static_cast<uint8_t>((x * 16 / width) * 17);
            // Later assignments win: the board of 8-pixel squares replaces the steps in the lower
            // half, and the border replaces both.
            if(y >= height / 2) value = ((x / 8 + y / 8) % 2) ? 0xFF : 0x00;
            if(x == 0 || y == 0 || x == width - 1 || y == height - 1) value = 0xFF;
            frame[y * width + x] = value;
        }
    }
    return frame;
}

void add_ctl_commands() {
    ctl::add_command("display", "display front|back [GENERATION]", display_command);
    ctl::add_command("front-supply", "front-supply ok|fail", [](const std::vector<std::string>& args) {
        if(args.size() != 1 || (args[0] != "ok" && args[0] != "fail")) return ctl::Reply::error("usage: front-supply ok|fail");
        front_supply_set_fault(args[0] == "fail");
        return ctl::Reply::success();
    });
}

} // namespace sim::view
