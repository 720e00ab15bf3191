#pragma once
/* What the web library needs of the platform: the millisecond clock, random
 * bytes, log output (mongoose.h declares those) and the file-system table
 * over the storage service. */
#include <mongoose.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The storage-backed file-system table. */
struct mg_fs* http_fs_get(void);

#ifdef __cplusplus
}
#endif
