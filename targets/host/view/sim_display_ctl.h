#pragma once
/* The panels on the simulator's control interface, and the picture the
 * simulator puts on them while nothing else draws. Host-side only. */

namespace sim::view {

/* "display front|back [GENERATION]": the glass as text (see to_text), or
 * "unchanged GENERATION" when it has not changed since. */
void add_ctl_commands();

/* Draws a static test pattern on both panels once their services run.
 * Stands in for the GUI until it flushes into the display services. */
void start_test_pattern();

} // namespace sim::view
