#pragma once
/* The simulator's test screen on the GUI's bottom layer: an animation from the
 * card on the front display, the back display's test card and the last key
 * that no application took. Anything an application shows covers it. */
namespace sim {

void start_test_screen();

} // namespace sim
