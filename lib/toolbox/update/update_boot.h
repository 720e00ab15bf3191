#pragma once
/* The boot-time update step: with the boot mode Update, before any service
 * runs, it finds the staged manifest through the pointer file, checks the
 * manifest's signature and the stage program (CRC-32 and SHA-256), loads the
 * stage into RAM and starts it. It works on the card's volumes directly
 * ("0:/" is /bkp, "1:/" is /ext). */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_BOOT_POINTER_PATH "1:/.sys_update.txt"
#define UPDATE_BOOT_SESSION_PATH "1:/.update_session.json"
#define UPDATE_BOOT_STAGE_MAX_SIZE (2U * 1024U * 1024U)

/* Turns "/ext/..." into "1:/..." and "/bkp/..." into "0:/..."; false for
 * any other path. */
bool update_boot_map_path(const char* path, char* out, size_t out_size);

/* Reads a whole file of 1 to `max_size` bytes into a heap buffer with a
 * terminating zero (kivo_free it); null otherwise. */
uint8_t* update_boot_read_file(const char* path, size_t max_size, size_t* size);

/* The stage's start: on the board a copy to the start of SRAM and a jump;
 * the simulator has its own. Returns only when the stage has ended or could
 * not be started. */
typedef void (*UpdateBootStageStart)(const uint8_t* stage, size_t size, const char* manifest_path);

/* The whole step; returns when it failed or the stage returned (the caller
 * resets the device). */
void update_boot_run(UpdateBootStageStart start_stage);

#ifdef __cplusplus
}
#endif
