#pragma once
/* The simulated board's random-number generator: the host's entropy, or a
 * source a test puts in its place (to see who draws from it). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SimRandomSource)(uint8_t* buffer, size_t length, void* context);
/* Null restores the host's entropy. */
void sim_random_set_source(SimRandomSource source, void* context);

#ifdef __cplusplus
}
#endif
