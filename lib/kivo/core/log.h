/*
 * Gives C and C++ code one logging interface. The macros fix the level and hand tag, format and
 * arguments to kivo_log_print_format, while handlers receive output as bytes with a length,
 * together with the context stored beside their callback.
 */
#pragma once
/* The logger: one level filter, one line format, a list of output handlers
 * (most recently added first). */
#include "base.h"
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KivoLogLevelDefault = 0,
    KivoLogLevelNone = 1,
    KivoLogLevelError = 2,
    KivoLogLevelWarn = 3,
    KivoLogLevelInfo = 4,
    KivoLogLevelDebug = 5,
    KivoLogLevelTrace = 6,
} KivoLogLevel;

/* The size bounds the data, so a handler must not count on a terminating zero. */
typedef void (*KivoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    KivoLogHandlerCallback callback;
    void* context;
} KivoLogHandler;

void kivo_log_init(void);
void kivo_log_set_level(KivoLogLevel level);
KivoLogLevel kivo_log_get_level(void);
bool kivo_log_level_to_string(KivoLogLevel level, const char** text);
bool kivo_log_level_from_string(const char* text, KivoLogLevel* level);

bool kivo_log_add_handler(KivoLogHandler handler);
bool kivo_log_remove_handler(KivoLogHandler handler);

/* The attribute makes the compiler check the arguments from the fourth on against the format in
   the third; the va_list form below gets no such check. */
void kivo_log_print_format(KivoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void kivo_log_print_vformat(KivoLogLevel level, const char* tag, const char* format, va_list args);

void kivo_log_puts(const char* text);
void kivo_log_putu32(uint32_t value);
void kivo_log_puthex32(uint32_t value);
void kivo_log_tx(const uint8_t* data, size_t size);

/* The ## drops the comma before an empty argument list, so KIVO_LOG_E("app", "up") becomes
   kivo_log_print_format(KivoLogLevelError, "app", "up"). */
#define KIVO_LOG_E(tag, format, ...) kivo_log_print_format(KivoLogLevelError, tag, format, ##__VA_ARGS__)
#define KIVO_LOG_W(tag, format, ...) kivo_log_print_format(KivoLogLevelWarn, tag, format, ##__VA_ARGS__)
#define KIVO_LOG_I(tag, format, ...) kivo_log_print_format(KivoLogLevelInfo, tag, format, ##__VA_ARGS__)
#define KIVO_LOG_D(tag, format, ...) kivo_log_print_format(KivoLogLevelDebug, tag, format, ##__VA_ARGS__)
#define KIVO_LOG_T(tag, format, ...) kivo_log_print_format(KivoLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
