#pragma once
/* Pictures of the two panels as their glass shows them: the LED matrix as
 * round dots, the OLED in grey, scaled up. Used by the simulator's control
 * interface, plumo-ctl's screenshot and view, and tests. Host-side only. */
#include <cstdint>
#include <string>
#include <vector>

namespace sim::view {

enum class Panel { Front, Back };

/* The glass of one panel: 8-bit RGB (front, 72x16) or grey (back, 160x80), row-major. */
struct Glass {
    Panel panel = Panel::Front;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t generation = 0;     // changes whenever the glass may have changed
    std::vector<uint8_t> pixels; // 3 bytes (R, G, B) or 1 byte a pixel
};

/* What the simulated board's panels show now. */
Glass read_front();
Glass read_back();
Glass read(Panel panel);
bool parse_panel(const std::string& name, Panel* panel);
const char* panel_name(Panel panel);

/* Text form for the control interface: a header line
 * "frame <panel> <generation> <width> <height> <bytes per pixel>", then one
 * line of hex per row. */
std::string to_text(const Glass& glass);
/* Reads the lines after the header; false when they do not fit it. */
bool from_text(const std::string& header, const std::vector<std::string>& rows, Glass* glass);

/* A picture as B, G, R bytes (the toolkit's RGB888). */
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgr;
};

/* Front: each LED a round dot in a 10-pixel cell (unlit LEDs dark grey);
 * back: each pixel a 4x4 block. */
Picture render(const Glass& glass);
bool write_png(const std::string& path, const Picture& picture);

} // namespace sim::view
