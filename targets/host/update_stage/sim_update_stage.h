#pragma once
/* The simulator's updater stage: what the boot path starts from a bundle.
 * A stage payload of ours begins with this text. */
#define SIM_UPDATE_STAGE_MAGIC "PLUMO-SIM-STAGE 1\n"

#include <stddef.h>
#include <stdint.h>

/* Runs the stage `stage` for the staged manifest at `manifest_path`. */
void sim_update_stage_start(const uint8_t* stage, size_t size, const char* manifest_path);
