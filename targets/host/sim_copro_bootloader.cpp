/*
 * Connects the co-processor updater to the boot line through a table of port callbacks. A detached
 * thread reads pieces of bytes, each tagged with the rate it was sent at, and hands those at our
 * rate to the updater; the callbacks change that rate, report the one heard and write out. Both
 * sides share g_line, whose mutex guards the updater and the rates. The descriptor is set before
 * the thread starts and the port is registered.
 */
#include "sim_copro_bootloader.h"

#include <kivo_hal_power.h>
#include <sim_boot_line.h>
#include <sl_updater/sl_updater.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

/* How long the rate detection waits for the peer's first bytes at most. */
constexpr auto auto_baud_wait = 1000ms;

struct BoardLine {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable arrived;
    SlUpdater* updater = nullptr;
    uint32_t local_rate = 115200;
    uint32_t heard_rate = 0; // the rate of the first piece since our rate changed

    void reader() {
        sim::BootLineReader reader;
        char buffer[4096];
        for(;;) {
            ssize_t n = read(fd, buffer, sizeof(buffer));
            if(n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if(n <= 0) return; // the co-processor went away
            reader.feed(buffer, static_cast<size_t>(n));
            uint32_t rate;
            std::string bytes;
            while(reader.next(&rate, &bytes)) {
                // The lock stays held while the updater receives, so line_close cannot return in
                // the middle of a delivery. Code inside that call must not use a callback that
                // takes this mutex, which is not recursive.
                std::lock_guard<std::mutex> lock(mutex);
                // The first piece counts even at a rate other than ours, as that is what the
                // detection looks for. It then stands until line_set_baud_rate clears it.
                if(heard_rate == 0) {
                    heard_rate = rate;
                    arrived.notify_all();
                }
                // At another rate than ours the bytes are garbage: dropped.
                if(updater && rate == local_rate) {
                    sl_updater_port_receive(updater, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
                }
            }
        }
    }
};

BoardLine g_line;

bool line_open(SlUpdater* updater, uint32_t rate, void*) {
    if(g_line.fd < 0) return false;
    std::lock_guard<std::mutex> lock(g_line.mutex);
    g_line.updater = updater;
    g_line.local_rate = rate;
    return true;
}

void line_close(void*) {
    std::lock_guard<std::mutex> lock(g_line.mutex);
    g_line.updater = nullptr;
}

void line_set_baud_rate(uint32_t rate, void*) {
    std::lock_guard<std::mutex> lock(g_line.mutex);
    g_line.local_rate = rate;
    g_line.heard_rate = 0;
}

/* The rate of the first bytes the peer sent since our rate changed, 0 when
 * none come. */
uint32_t line_auto_baud(uint32_t, void*) {
    std::unique_lock<std::mutex> lock(g_line.mutex);
    // A rate heard before this call satisfies the predicate at once, so early bytes are not
    // missed.
    g_line.arrived.wait_for(lock, auto_baud_wait, [] { return g_line.heard_rate != 0; });
    return g_line.heard_rate;
}

size_t line_send(const uint8_t* data, size_t size, void*) {
    uint32_t rate;
    {
        // The lock covers only the copy of the rate: a slow write must not hold up the reader.
        std::lock_guard<std::mutex> lock(g_line.mutex);
        rate = g_line.local_rate;
    }
    return sim::boot_line_write(g_line.fd, rate, data, size) ? size : 0;
}

void line_reset(bool bootloader, void*) {
    kivo_hal_power_reset_917(bootloader);
}

const SlUpdaterPort g_port = {line_open, line_close, line_set_baud_rate, line_auto_baud, line_send, line_reset, nullptr};

} // namespace

void sim_copro_bootloader_attach() {
    g_line.fd = sim::boot_line_fd();
    if(g_line.fd < 0) return;
    std::thread([] { g_line.reader(); }).detach();
    sl_updater_set_default_port(&g_port);
}
