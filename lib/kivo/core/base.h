#pragma once
/* Shared vocabulary of the core runtime: status codes, wait options, ids. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Length of a text of at most `max` bytes (the C library's strnlen is POSIX,
 * not in every board C library). */
static inline size_t kivo_strnlen(const char* text, size_t max) {
    const char* end = (const char*)memchr(text, 0, max);
    return end ? (size_t)(end - text) : max;
}

typedef enum {
    KivoStatusOk = 0,
    KivoStatusError = -1,
    KivoStatusErrorTimeout = -2,
    KivoStatusErrorResource = -3,
    KivoStatusErrorParameter = -4,
    KivoStatusErrorNoMemory = -5,
    KivoStatusErrorISR = -6,
    KivoStatusReserved = 0x7FFFFFFF,
} KivoStatus;

#define KivoWaitForever 0xFFFFFFFFU

typedef enum {
    KivoFlagWaitAny = 0x00000000U,
    KivoFlagWaitAll = 0x00000001U,
    KivoFlagNoClear = 0x00000002U,
} KivoFlag;

typedef enum {
    KivoFlagError = 0x80000000U,
    KivoFlagErrorUnknown = 0xFFFFFFFFU,
    KivoFlagErrorTimeout = 0xFFFFFFFEU,
    KivoFlagErrorResource = 0xFFFFFFFDU,
    KivoFlagErrorParameter = 0xFFFFFFFCU,
    KivoFlagErrorISR = 0xFFFFFFFAU,
} KivoFlagError_;

/* The kernel handle of a thread (the task control block). */
typedef void* KivoThreadId;

#define KIVO_NORETURN __attribute__((noreturn))

#define KIVO_BIT(x) (1UL << (x))
#define KIVO_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
#define KIVO_MIN(a, b) ((a) < (b) ? (a) : (b))
#define KIVO_MAX(a, b) ((a) > (b) ? (a) : (b))
#define KIVO_UNUSED(x) ((void)(x))

#ifdef __cplusplus
}
#endif
