#pragma once
/* CRC-32 (reflected polynomial 0xEDB88320, inverted in and out). */
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues `crc` (0 to start) over the buffer. */
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

/* Progress in percent. */
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

/* The CRC of an open file from its start; `progress_cb` may be null. */
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
