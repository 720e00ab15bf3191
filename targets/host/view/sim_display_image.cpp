/*
 * Turns the glass of a panel into text and back, and into an enlarged picture that can be saved as
 * a PNG. The text reader checks the header against the rows and rebuilds the Glass that the writer
 * was given. Rendering needs nothing but a Glass, so it works alike on one read from a panel and
 * on one parsed from text. Front glass is in R, G, B order and pictures are in B, G, R order;
 * render makes the swap. Nothing is kept between calls.
 */
#include "sim_display_image.h"

#include <lv_compat_png.h>

#include <cstdio>
#include <sstream>

namespace sim::view {

namespace {

constexpr uint32_t led_cell = 10;   // pixels per LED in a picture
// Measured from the cell's centre at 4.5, the outermost pixels are at least 4.5 away and stay
// black, which leaves a gap of two pixels between neighbouring dots.
constexpr float led_radius = 4.2f;  // the dot inside its cell
constexpr uint8_t led_unlit = 24;   // grey of a dark LED, so the matrix stays visible
constexpr uint32_t oled_scale = 4;

const char hex_digits[] = "0123456789ABCDEF";

// Takes both cases although to_text writes capitals; -1 marks any other character.
int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// The match is exact, and *panel is left alone when it fails.
bool parse_panel(const std::string& name, Panel* panel) {
    if(name == "front") {
        *panel = Panel::Front;
        return true;
    }
    if(name == "back") {
        *panel = Panel::Back;
        return true;
    }
    return false;
}

const char* panel_name(Panel panel) {
    return panel == Panel::Front ? "front" : "back";
}

std::string to_text(const Glass& glass) {
    uint32_t bpp = glass.panel == Panel::Front ? 3 : 1;
    std::string text = "frame " + std::string(panel_name(glass.panel)) + " " + std::to_string(glass.generation) + " " +
                       std::to_string(glass.width) + " " + std::to_string(glass.height) + " " + std::to_string(bpp) +
                       "\n";
    // A front row of 72 pixels is 216 bytes, written as 432 digits and a newline.
    size_t row_bytes = static_cast<size_t>(glass.width) * bpp;
    text.reserve(text.size() + glass.height * (row_bytes * 2 + 1));
    for(uint32_t y = 0; y < glass.height; y++) {
        for(size_t i = 0; i < row_bytes; i++) {
            uint8_t byte = glass.pixels[y * row_bytes + i];
            // The high half comes first: 0xA5 is written as "A5".
            text += hex_digits[byte >> 4];
            text += hex_digits[byte & 15];
        }
        text += '\n';
    }
    return text;
}

bool from_text(const std::string& header, const std::vector<std::string>& rows, Glass* glass) {
    std::istringstream in(header);
    std::string word, name;
    uint32_t generation = 0, width = 0, height = 0, bpp = 0;
    if(!(in >> word >> name >> generation >> width >> height >> bpp) || word != "frame") return false;
    Panel panel;
    // The bytes per pixel must suit the panel, because render picks its pixel stride from the
    // panel alone.
    if(!parse_panel(name, &panel) || bpp != (panel == Panel::Front ? 3u : 1u)) return false;
    // The limits hold the reservation below to at most 4096 * 4096 * 3 bytes, whatever the header
    // claims, and the row count must match the height.
    if(width == 0 || height == 0 || width > 4096 || height > 4096 || rows.size() != height) return false;
    size_t row_bytes = static_cast<size_t>(width) * bpp;
    std::vector<uint8_t> pixels;
    pixels.reserve(row_bytes * height);
    for(const auto& row : rows) {
        // An exact length also means an even one, so row[i + 1] below stays inside the row.
        if(row.size() != row_bytes * 2) return false;
        for(size_t i = 0; i < row.size(); i += 2) {
            int high = hex_value(row[i]);
            int low = hex_value(row[i + 1]);
            if(high < 0 || low < 0) return false;
            pixels.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    }
    // Written only after every row has been parsed, so a false return leaves the caller's glass as
    // it was.
    glass->panel = panel;
    glass->generation = generation;
    glass->width = width;
    glass->height = height;
    glass->pixels = std::move(pixels);
    return true;
}

Picture render(const Glass& glass) {
    Picture picture;
    if(glass.panel == Panel::Front) {
        picture.width = glass.width * led_cell;
        picture.height = glass.height * led_cell;
        picture.bgr.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
        // 4.5 for a cell of 10: the centre falls between pixels 4 and 5, which makes the dot
        // symmetrical.
        float centre = (led_cell - 1) / 2.0f;
        for(uint32_t y = 0; y < glass.height; y++) {
            for(uint32_t x = 0; x < glass.width; x++) {
                const uint8_t* rgb = &glass.pixels[(y * glass.width + x) * 3];
                // Only an LED with all three channels at zero counts as unlit. One at (1, 0, 0) is
                // drawn in its own colour, even though that is darker than the unlit grey.
                bool dark = rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0;
                for(uint32_t dy = 0; dy < led_cell; dy++) {
                    for(uint32_t dx = 0; dx < led_cell; dx++) {
                        float fx = static_cast<float>(dx) - centre;
                        float fy = static_cast<float>(dy) - centre;
                        // Compares squared distances, which avoids a square root; pixels outside
                        // the dot keep the black of the assign above.
                        if(fx * fx + fy * fy > led_radius * led_radius) continue;
                        size_t at = ((y * led_cell + dy) * static_cast<size_t>(picture.width) + x * led_cell + dx) * 3;
                        // The glass has red first and the picture blue first, so the indices run
                        // backwards.
                        picture.bgr[at] = dark ? led_unlit : rgb[2];
                        picture.bgr[at + 1] = dark ? led_unlit : rgb[1];
                        picture.bgr[at + 2] = dark ? led_unlit : rgb[0];
                    }
                }
            }
        }
    } else {
        picture.width = glass.width * oled_scale;
        picture.height = glass.height * oled_scale;
        picture.bgr.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        for(uint32_t y = 0; y < picture.height; y++) {
            for(uint32_t x = 0; x < picture.width; x++) {
                // Integer division repeats each glass pixel over a 4x4 block: picture columns 4 to
                // 7 all read glass column 1.
                uint8_t grey = glass.pixels[(y / oled_scale) * glass.width + x / oled_scale];
                size_t at = (static_cast<size_t>(y) * picture.width + x) * 3;
                picture.bgr[at] = picture.bgr[at + 1] = picture.bgr[at + 2] = grey;
            }
        }
    }
    return picture;
}

bool write_png(const std::string& path, const Picture& picture) {
    // The stride is width * 3 because rows are packed without padding.
    return lv_compat_png_write(path.c_str(), picture.bgr.data(), picture.width, picture.height, picture.width * 3,
                               LV_COLOR_FORMAT_RGB888, 1);
}

} // namespace sim::view
