#pragma once
/* System start-up after the scheduler runs: banner, services. */
#include "applications.h"

#include <version.h>

#ifdef __cplusplus
extern "C" {
#endif

void orvan_init(void);
/* Starts every service row in order; `services` and `count` default to the
 * firmware's own table when null (tests pass their own). */
void orvan_init_services_from(const OrvanInternalApplication* services, size_t count);
void orvan_init_services(void);
void orvan_print_version(const char* target_label, const Version* record);

#ifdef __cplusplus
}
#endif
