#pragma once
/* What the fuzz targets boot once per process: the runtime, the Init
 * thread's priority slot, and a storage service on a card in memory. */

/* A failed property: stops the fuzzer with the input that broke it. */
inline void fuzz_check(bool condition) {
    if(!condition) __builtin_trap();
}

/* The runtime, running its threads. */
void fuzz_boot_runtime(void);

/* The runtime with an idle Init thread, as the firmware starts it (services
 * that wait for the system's start need it). */
void fuzz_boot_runtime_with_init(void);

/* The storage service on a fresh card in memory (a temporary folder of the
 * host's shared-memory file system) named after `name`, removed when the
 * process exits. */
void fuzz_boot_storage(const char* name);
