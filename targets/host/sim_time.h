#pragma once
/* The simulated world's time: its Wi-Fi LAN answers SNTP on the address the
 * firmware's default time server names, with the host's clock plus an
 * offset, and "plumo-ctl time" shows and moves that offset and the device's
 * own clock. */
#include <copro_wifi.h>

namespace sim::time {

/* Names the default time server in the LAN's hosts table and adds the
 * "time" command. */
void setup(copro::WifiControlChannel* radio);

} // namespace sim::time
