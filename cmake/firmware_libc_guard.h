/* Forced into every firmware source (plumo_firmware_code in
 * PlumoWarnings.cmake): a direct call of the C library's allocator or of its
 * standard-output printing fails the build. Firmware allocates with
 * kivo_malloc/kivo_free/kivo_strdup (zero-filled, accounted per thread, out of
 * memory is a crash) and prints with kivo_printf/kivo_puts/kivo_putchar (the
 * thread's own standard output). Formatting into a buffer (snprintf and
 * family) stays allowed. The names stay usable as names (a member called
 * free, a format(printf) attribute): only calls are refused. */
#ifndef PLUMO_FIRMWARE_LIBC_GUARD_H
#define PLUMO_FIRMWARE_LIBC_GUARD_H
/* GCC only (the host and board builds): clang takes the attribute on a first
 * declaration only. */
#if defined(__GNUC__) && !defined(__clang__)

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The redeclarations must repeat the C library's exception specification. */
#if defined(__cplusplus) && defined(__GLIBC__)
#define PLUMO_LIBC_NOEXCEPT __THROW
#define PLUMO_LIBC_STDIO_NOEXCEPT
#elif defined(__cplusplus) && defined(_NOTHROW)
#define PLUMO_LIBC_NOEXCEPT _NOTHROW
#define PLUMO_LIBC_STDIO_NOEXCEPT
#else
#define PLUMO_LIBC_NOEXCEPT
#define PLUMO_LIBC_STDIO_NOEXCEPT
#endif

#define PLUMO_LIBC_REFUSED(use) __attribute__((__error__("firmware code calls " use " instead")))

#ifdef __cplusplus
extern "C" {
#endif

void* malloc(size_t size) PLUMO_LIBC_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_malloc");
void* calloc(size_t count, size_t size) PLUMO_LIBC_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_calloc");
void* realloc(void* pointer, size_t size) PLUMO_LIBC_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_realloc");
void free(void* pointer) PLUMO_LIBC_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_free");
char* strdup(const char* text) PLUMO_LIBC_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_strdup");
int printf(const char* format, ...) PLUMO_LIBC_STDIO_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_printf");
int vprintf(const char* format, va_list args) PLUMO_LIBC_STDIO_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_vprintf");
int puts(const char* text) PLUMO_LIBC_STDIO_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_puts");
int putchar(int c) PLUMO_LIBC_STDIO_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_putchar");
int getchar(void) PLUMO_LIBC_STDIO_NOEXCEPT PLUMO_LIBC_REFUSED("kivo_getchar");

#ifdef __cplusplus
}
#endif

#endif
#endif
