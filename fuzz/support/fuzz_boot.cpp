/*
 * Forwards each boot call to its host_boot counterpart and keeps no state itself.
 */
#include "fuzz_boot.h"

#include <host_boot.h>

void fuzz_boot_runtime(void) {
    host_boot_runtime();
}

void fuzz_boot_runtime_with_init(void) {
    host_boot_runtime_with_init();
}

void fuzz_boot_storage(const char* name) {
    host_boot_memory_storage(name);
}
