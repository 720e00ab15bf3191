#pragma once
/* Mutexes with an owner; the recursive kind may be taken again by its owner. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoMutexTypeNormal = 0,
    KivoMutexTypeRecursive = 1,
} KivoMutexType;

typedef struct KivoMutex KivoMutex;

KivoMutex* kivo_mutex_alloc(KivoMutexType type);
void kivo_mutex_free(KivoMutex* mutex);
KivoStatus kivo_mutex_acquire(KivoMutex* mutex, uint32_t timeout);
KivoStatus kivo_mutex_release(KivoMutex* mutex);
KivoThreadId kivo_mutex_get_owner(KivoMutex* mutex);

#ifdef __cplusplus
}
#endif
