#pragma once
#include <cstdint>
#include <vector>

/* The panels on the simulator's control interface, and a test pattern for
 * the panel pictures' tests. Host-side only. */

namespace sim::view {

/* "display front|back [GENERATION]": the glass as text (see to_text), or
 * "unchanged GENERATION" when it has not changed since; "front-supply
 * ok|fail": the front panel's supply recovers or fails. */
void add_ctl_commands();

/* The test pattern: a 72x16 B, G, R frame and a 160x80 L8 frame. */
std::vector<uint8_t> front_test_pattern();
std::vector<uint8_t> back_test_pattern();

} // namespace sim::view
