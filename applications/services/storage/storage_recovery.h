#pragma once
/* The way back for a volume that did not mount or is corrupt: formatting it
 * whatever its state. storage_sd_format refuses such a volume, as it should
 * for every ordinary caller; only the supervisor's recovery, after the user
 * confirmed on the device, uses this. */
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "/ext" or "/bkp": erases the volume, makes its file system and mounts it. */
FS_Error storage_sd_format_recovery(Storage* storage, const char* path);

#ifdef __cplusplus
}
#endif
