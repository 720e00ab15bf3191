/* The simulated I2C buses: each transfer goes to the chip model attached at
 * its address; nothing attached answers with a NACK. */
#include "kivo_hal_i2c.h"

#include "sim_board.h"
#include "sim_i2c.h"

#include <core/check.h>

#include <map>
#include <mutex>

namespace {

// Routes I2C transfers to chip models held in a table per bus, keyed by address. Reads and writes
// look the device up under access and then call it with that lock released, while the register
// helpers are built from those plain transfers. Holding the bus through acquire and release is
// left to the caller; the transfers do not check it.
constexpr uint32_t bus_count = 1;

struct Bus {
    std::mutex owner;  // held between acquire and release
    std::mutex access; // guards the device table
    std::map<uint8_t, sim::I2cDevice*> devices;
};

Bus& bus_of(const KivoHalI2cBusHandle* handle) {
    static Bus buses[bus_count];
    kivo_check(handle && handle->bus < bus_count);
    return buses[handle->bus];
}

sim::I2cDevice* device_at(const KivoHalI2cBusHandle* handle, uint8_t address) {
    // Called before access is taken, because i2c_attach locks the same mutex and would block if
    // reached from here with it held.
    sim::board_devices_init();
    Bus& bus = bus_of(handle);
    std::lock_guard<std::mutex> guard(bus.access);
    auto it = bus.devices.find(address);
    return it == bus.devices.end() ? nullptr : it->second;
}

} // namespace

namespace sim {

// The table does not own the device, which must outlive any transfer that has already looked it
// up. Attaching at a used address replaces the entry, and null removes it.
void i2c_attach(uint32_t bus, uint8_t address, I2cDevice* device) {
    KivoHalI2cBusHandle handle = {bus};
    Bus& target = bus_of(&handle);
    std::lock_guard<std::mutex> guard(target.access);
    if(device)
        target.devices[address] = device;
    else
        target.devices.erase(address);
}

} // namespace sim

extern "C" {

const KivoHalI2cBusHandle kivo_hal_i2c_handle_power = {0};

// Must be paired with a release on the same thread, and not nested, since owner is a plain mutex.
void kivo_hal_i2c_acquire(const KivoHalI2cBusHandle* handle) {
    bus_of(handle).owner.lock();
}

void kivo_hal_i2c_release(const KivoHalI2cBusHandle* handle) {
    bus_of(handle).owner.unlock();
}

bool kivo_hal_i2c_tx(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout) {
    (void)timeout;
    sim::I2cDevice* device = device_at(handle, address);
    return device && device->i2c_write(data, size);
}

bool kivo_hal_i2c_rx(const KivoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    (void)timeout;
    sim::I2cDevice* device = device_at(handle, address);
    return device && device->i2c_read(data, size);
}

// Sends the register address as a one-byte write, then reads in a second transfer, so the model
// has to remember the address in between. The caller should hold the bus across both. If the write
// gets a NACK, no read is tried.
bool kivo_hal_i2c_read_mem(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_address,
    uint8_t* data,
    size_t size,
    uint32_t timeout) {
    return kivo_hal_i2c_tx(handle, address, &mem_address, 1, timeout) &&
           kivo_hal_i2c_rx(handle, address, data, size, timeout);
}

bool kivo_hal_i2c_write_mem(
    const KivoHalI2cBusHandle* handle,
    uint8_t address,
    uint8_t mem_address,
    const uint8_t* data,
    size_t size,
    uint32_t timeout) {
    uint8_t buffer[64];
    // One byte of the buffer goes to the register address, so 63 data bytes fit (63 + 1 = 64) and
    // 64 are refused before anything is sent.
    if(size + 1 > sizeof(buffer)) return false;
    buffer[0] = mem_address;
    for(size_t i = 0; i < size; i++) buffer[i + 1] = data[i];
    return kivo_hal_i2c_tx(handle, address, buffer, size + 1, timeout);
}

} // extern "C"
