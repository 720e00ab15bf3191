#pragma once
/* Built-in commands that reach the device's services: "display",
 * "status_lights", "light_sensor" and "audio". */
#include "cli.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the device commands on `registry` with that stack size. */
void cli_device_commands_init(CliRegistry* registry, size_t stack_depth);

#ifdef __cplusplus
}
#endif
