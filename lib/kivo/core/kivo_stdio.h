#pragma once
/* Standard output and input of the calling thread (see thread.h): the
 * firmware's printf family. */
#include "base.h"
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

int kivo_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kivo_vprintf(const char* format, va_list args);
int kivo_puts(const char* text);
int kivo_putchar(int c);
void kivo_fflush_stdout(void);
/* Waits without limit for one byte; -1 at end of input. */
int kivo_getchar(void);

#ifdef __cplusplus
}
#endif
