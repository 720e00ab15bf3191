#pragma once
/* The firmware heap: zero-filled, 8-byte aligned, never null. Exhaustion
 * crashes with "out of memory", a zero-sized request with "malloc(0)", and
 * any use from an interrupt with "memmgr in ISR". Libraries linked into the
 * host build keep the host's own malloc; firmware code allocates here. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

void* kivo_malloc(size_t size);
void* kivo_calloc(size_t count, size_t size);
void* kivo_realloc(void* ptr, size_t size);
void kivo_free(void* ptr);
char* kivo_strdup(const char* text);

size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
size_t memmgr_get_minimum_free_heap(void);
size_t memmgr_heap_get_max_free_block(void);
void memmgr_heap_printf_free_blocks(void);
/* Heap blocks handed out since start (benchmarks check paths that must not allocate). */
size_t memmgr_heap_get_allocation_count(void);

/* Memory for the whole life of the system from the static pool; falls back
 * to the heap when the pool cannot serve the request. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

void memmgr_heap_enable_thread_trace(KivoThreadId thread_id);
void memmgr_heap_disable_thread_trace(KivoThreadId thread_id);
/* Bytes still allocated by a traced thread; SIZE_MAX when not traced. */
size_t memmgr_heap_get_thread_memory(KivoThreadId thread_id);

#ifdef __cplusplus
}
#endif
