/* The random-number generator of the simulated board: the host's entropy. */
#include "kivo_hal_random.h"
#include "sim_random.h"

#include <core/check.h>

#include <atomic>
#include <sys/random.h>

namespace {

std::atomic<SimRandomSource> g_source{nullptr};
std::atomic<void*> g_context{nullptr};

} // namespace

extern "C" {

void sim_random_set_source(SimRandomSource source, void* context) {
    // The context is stored before the source, so a fill that already sees this source also finds
    // the context that belongs to it.
    g_context = context;
    g_source = source;
}

void kivo_hal_random_fill_buf(uint8_t* buffer, uint32_t length) {
    SimRandomSource source = g_source;
    if(source) {
        source(buffer, length, g_context);
        return;
    }
    // getrandom may return fewer bytes than asked for, so the loop advances by what came until
    // nothing is left.
    while(length > 0) {
        ssize_t n = getrandom(buffer, length, 0);
        kivo_check(n > 0);
        buffer += n;
        length -= (uint32_t)n;
    }
}

uint32_t kivo_hal_random_get(void) {
    uint32_t value;
    kivo_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&value), sizeof(value));
    return value;
}

} // extern "C"
