#pragma once
/* Compiler and C library glue of the TCP/IP stack (lwIP's arch/cc.h). */
#include <stdint.h>
#include <stdlib.h>

/* The C library's errno values and struct timeval, so that stack code and
 * the rest of the firmware agree on them. */
#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_TIMEVAL_PRIVATE 0
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

void lwip_glue_diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
__attribute__((noreturn)) void lwip_glue_assert(const char* message, const char* file, int line);
uint32_t lwip_glue_rand(void);

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_glue_diag x;     \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert((x), __FILE__, __LINE__)
#define LWIP_RAND() lwip_glue_rand()

#define LWIP_NO_STDINT_H 0
#define LWIP_NO_INTTYPES_H 0
#define LWIP_NO_CTYPE_H 0
#define LWIP_NO_LIMITS_H 0
