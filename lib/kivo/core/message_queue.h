/*
 * Callers work through an opaque handle from alloc. Put and get report a full or empty queue by
 * status, while a null handle fails a check.
 */
#pragma once
/* Fixed-size messages copied by value, first in first out. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoMessageQueue KivoMessageQueue;

KivoMessageQueue* kivo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);
void kivo_message_queue_free(KivoMessageQueue* queue);
KivoStatus kivo_message_queue_put(KivoMessageQueue* queue, const void* msg, uint32_t timeout);
/* The buffer must hold a whole message of the size given to alloc. */
KivoStatus kivo_message_queue_get(KivoMessageQueue* queue, void* msg_out, uint32_t timeout);
uint32_t kivo_message_queue_get_capacity(KivoMessageQueue* queue);
uint32_t kivo_message_queue_get_message_size(KivoMessageQueue* queue);
uint32_t kivo_message_queue_get_count(KivoMessageQueue* queue);
uint32_t kivo_message_queue_get_space(KivoMessageQueue* queue);
KivoStatus kivo_message_queue_reset(KivoMessageQueue* queue);

#ifdef __cplusplus
}
#endif
