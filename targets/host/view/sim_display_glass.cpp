/* The glass of the simulated board's panels, read from their models. */
#include "sim_display_image.h"

#include <sim_displays.h>

namespace sim::view {

Glass read_front() {
    LedMatrix& matrix = front_matrix();
    Glass glass;
    glass.panel = Panel::Front;
    glass.width = LedMatrix::width;
    glass.height = LedMatrix::height;
    // The generation is read before the pixels. If the panel changes in between, newer pixels
    // carry the older number, and a later request fetches the frame again instead of being told it
    // is unchanged.
    glass.generation = matrix.generation();
    LedMatrix::Frame frame = matrix.shown();
    glass.pixels.reserve(frame.size() * 3);
    // The model holds PWM values; to_display turns each channel into the 8-bit value kept in the
    // glass, in R, G, B order.
    for(const auto& pwm : frame) {
        glass.pixels.push_back(LedMatrix::to_display(pwm.r));
        glass.pixels.push_back(LedMatrix::to_display(pwm.g));
        glass.pixels.push_back(LedMatrix::to_display(pwm.b));
    }
    return glass;
}

Glass read_back() {
    Oled& oled = back_oled();
    Glass glass;
    glass.panel = Panel::Back;
    glass.width = Oled::width;
    glass.height = Oled::height;
    glass.generation = oled.generation();
    Oled::Frame frame = oled.shown();
    // Contrast is applied here, so the glass holds the resulting greys and not the raw levels.
    uint8_t contrast = oled.contrast();
    glass.pixels.reserve(frame.size());
    for(uint8_t level : frame) glass.pixels.push_back(Oled::to_grey(level, contrast));
    return glass;
}

Glass read(Panel panel) {
    return panel == Panel::Front ? read_front() : read_back();
}

} // namespace sim::view
