/*
 * Callers create a semaphore with a maximum and a starting count, take and give single units, and
 * ask how many units or free places remain.
 */
#pragma once
/* Counting and two-state semaphores. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KivoSemaphore KivoSemaphore;

KivoSemaphore* kivo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void kivo_semaphore_free(KivoSemaphore* sem);
KivoStatus kivo_semaphore_acquire(KivoSemaphore* sem, uint32_t timeout);
KivoStatus kivo_semaphore_release(KivoSemaphore* sem);
uint32_t kivo_semaphore_get_count(KivoSemaphore* sem);
uint32_t kivo_semaphore_get_space(KivoSemaphore* sem);

#ifdef __cplusplus
}
#endif
