/* The random-number generator of the simulated board: the host's entropy. */
#include "kivo_hal_random.h"

#include <core/check.h>

#include <sys/random.h>

extern "C" {

void kivo_hal_random_fill_buf(uint8_t* buffer, uint32_t length) {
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
