/* The chips of the simulated board on their buses. */
#include "sim_board.h"
#include "sim_charger.h"
#include "sim_light_sensor.h"

#include <mutex>

namespace sim {

void board_devices_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        i2c_attach(0, LightSensorChip::address, &light_sensor_chip());
        i2c_attach(0, ChargerChip::address, &charger_chip());
    });
}

} // namespace sim
