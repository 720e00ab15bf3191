#include "sim_displays.h"

namespace sim {

// Both live as long as the process: viewers and interrupts may still read them while it ends.
LedMatrix& front_matrix() {
    static LedMatrix* matrix = new LedMatrix;
    return *matrix;
}

Oled& back_oled() {
    static Oled* oled = new Oled;
    return *oled;
}

} // namespace sim
