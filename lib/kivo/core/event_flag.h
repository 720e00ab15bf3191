#pragma once
/* Event flags: 24 usable bits (0x000001 to 0x800000). Error results have
 * bit 31 set (see KivoFlagError*). */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_EVENT_FLAG_ALL_BITS 0x00FFFFFFU

typedef struct KivoEventFlag KivoEventFlag;

/* A one-shot completion signal: the caller allocates it, the handler sets
 * bit 0, the caller waits for it and frees it. */
typedef KivoEventFlag* KivoApiLock;
#define KIVO_API_LOCK_EVENT (1U << 0)

KivoEventFlag* kivo_event_flag_alloc(void);
void kivo_event_flag_free(KivoEventFlag* flag);
uint32_t kivo_event_flag_set(KivoEventFlag* flag, uint32_t bits);
uint32_t kivo_event_flag_clear(KivoEventFlag* flag, uint32_t bits);
uint32_t kivo_event_flag_get(KivoEventFlag* flag);
uint32_t kivo_event_flag_wait(KivoEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout);

#define api_lock_alloc_locked() kivo_event_flag_alloc()
#define api_lock_wait_unlock(lock) kivo_event_flag_wait(lock, KIVO_API_LOCK_EVENT, KivoFlagWaitAny, KivoWaitForever)
#define api_lock_free(lock) kivo_event_flag_free(lock)
#define api_lock_unlock(lock) kivo_event_flag_set(lock, KIVO_API_LOCK_EVENT)
#define api_lock_wait_unlock_and_free(lock) \
    do {                                     \
        api_lock_wait_unlock(lock);          \
        api_lock_free(lock);                 \
    } while(0)

#ifdef __cplusplus
}
#endif
