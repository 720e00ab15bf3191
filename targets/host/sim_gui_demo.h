#pragma once
/* The simulator's GUI demo: the firmware's GUI modules on the GUI's top
 * layer, one page at a time on the back display (a menu of the pages, a
 * submenu, a value list, a dialog, a navigation bar, a progress bar, a QR
 * code, a title card, a countdown, a canvas and a mirror of the front), with
 * a Lottie animation, an animated title card or a countdown on the front.
 *
 * Keys reach the page through the GUI's input path: Up, Down and Ok work the
 * focused module; a short Back that the page leaves alone turns to the next
 * page and a long Back returns to the menu. The control command "demo"
 * shows, hides and turns the pages. */
namespace sim {

/* Registers "demo" on the control interface and starts the demo's thread;
 * with `shown` the demo appears as soon as the GUI runs. */
void start_gui_demo(bool shown);

} // namespace sim
