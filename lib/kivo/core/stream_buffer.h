#pragma once
/* A byte ring for exactly one writer and one reader. A blocked reader wakes
 * once the trigger level is stored. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoStreamBuffer KivoStreamBuffer;

KivoStreamBuffer* kivo_stream_buffer_alloc(size_t size, size_t trigger_level);
void kivo_stream_buffer_free(KivoStreamBuffer* buf);
size_t kivo_stream_buffer_send(KivoStreamBuffer* buf, const void* data, size_t length, uint32_t timeout);
size_t kivo_stream_buffer_receive(KivoStreamBuffer* buf, void* data, size_t length, uint32_t timeout);
size_t kivo_stream_buffer_bytes_available(KivoStreamBuffer* buf);
size_t kivo_stream_buffer_spaces_available(KivoStreamBuffer* buf);

#ifdef __cplusplus
}
#endif
