/*
 * Filters log lines by level and passes finished bytes to a linked list of handlers. Formatted
 * output is built in a KivoString and goes through kivo_log_puts to kivo_log_tx, which the number
 * printers reach as well, though without a level test. One recursive mutex guards the handler list
 * and keeps lines whole. kivo_log_init creates that mutex, so it must run before handlers are
 * added or text is written.
 */
#include "log.h"

#include "check.h"
#include "kernel.h"
#include "kivo_string.h"
#include "memmgr.h"
#include "mutex.h"
#include "port.h"

#include <string.h>

namespace {

struct HandlerNode {
    KivoLogHandler handler;
    HandlerNode* next;
};

struct Log {
    KivoLogLevel level = KivoLogLevelInfo;
    KivoMutex* mutex = nullptr;
    HandlerNode* handlers = nullptr; // most recently added first
};

Log g_log;

// Indexed by the numeric level, so the order must match KivoLogLevel.
constexpr const char* kLevelNames[] = {"default", "none", "error", "warn", "info", "debug", "trace"};

struct Decoration {
    const char* letter;
    const char* colour;
};

// The escape sequence only starts a colour; the line format resets it after the tag, leaving the
// message uncoloured.
Decoration decoration_of(KivoLogLevel level) {
    switch(level) {
    case KivoLogLevelError:
        return {"E", "\033[0;31m"};
    case KivoLogLevelWarn:
        return {"W", "\033[0;33m"};
    case KivoLogLevelInfo:
        return {"I", "\033[0;32m"};
    case KivoLogLevelDebug:
        return {"D", "\033[0;34m"};
    case KivoLogLevelTrace:
        return {"T", "\033[0;35m"};
    default:
        return {" ", "\033[0m"};
    }
}

// Runs in the caller's context and takes no lock itself; each caller settles access first.
void call_handlers(const uint8_t* data, size_t size) {
    for(HandlerNode* node = g_log.handlers; node; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

} // namespace

extern "C" {

void kivo_log_init(void) {
    g_log.level = KivoLogLevelInfo;
    // Recursive because kivo_log_print_vformat holds it while kivo_log_tx takes it again. A
    // repeated init resets the level but keeps the mutex and the handlers.
    if(!g_log.mutex) g_log.mutex = kivo_mutex_alloc(KivoMutexTypeRecursive);
}

void kivo_log_set_level(KivoLogLevel level) {
    kivo_check(level <= KivoLogLevelTrace);
    // Default is stored as Info, so kivo_log_get_level does not return Default.
    if(level == KivoLogLevelDefault) level = KivoLogLevelInfo;
    g_log.level = level;
}

KivoLogLevel kivo_log_get_level(void) {
    return g_log.level;
}

bool kivo_log_level_to_string(KivoLogLevel level, const char** text) {
    if(static_cast<size_t>(level) >= KIVO_COUNT_OF(kLevelNames)) return false;
    *text = kLevelNames[level];
    return true;
}

// The match is exact and case-sensitive; \"info\" gives index 4. On failure level is left
// untouched.
bool kivo_log_level_from_string(const char* text, KivoLogLevel* level) {
    for(size_t i = 0; i < KIVO_COUNT_OF(kLevelNames); i++) {
        if(strcmp(text, kLevelNames[i]) == 0) {
            *level = static_cast<KivoLogLevel>(i);
            return true;
        }
    }
    return false;
}

// A handler is identified by callback and context together, so one callback may be added again
// with another context. An identical pair is refused with false.
bool kivo_log_add_handler(KivoLogHandler handler) {
    kivo_check(handler.callback);
    bool added = false;
    kivo_check(kivo_mutex_acquire(g_log.mutex, KivoWaitForever) == KivoStatusOk);
    bool present = false;
    for(HandlerNode* node = g_log.handlers; node; node = node->next) {
        if(node->handler.callback == handler.callback && node->handler.context == handler.context) present = true;
    }
    if(!present) {
        auto* node = static_cast<HandlerNode*>(kivo_malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = g_log.handlers;
        g_log.handlers = node;
        added = true;
    }
    kivo_check(kivo_mutex_release(g_log.mutex) == KivoStatusOk);
    return added;
}

bool kivo_log_remove_handler(KivoLogHandler handler) {
    bool removed = false;
    kivo_check(kivo_mutex_acquire(g_log.mutex, KivoWaitForever) == KivoStatusOk);
    // link points at the pointer that leads to the node, so the head and later nodes are unlinked
    // by the same assignment.
    for(HandlerNode** link = &g_log.handlers; *link; link = &(*link)->next) {
        HandlerNode* node = *link;
        if(node->handler.callback == handler.callback && node->handler.context == handler.context) {
            *link = node->next;
            kivo_free(node);
            removed = true;
            break;
        }
    }
    kivo_check(kivo_mutex_release(g_log.mutex) == KivoStatusOk);
    return removed;
}

void kivo_log_tx(const uint8_t* data, size_t size) {
    if(!data || !size) return;
    if(kivo_kernel_is_irq_or_masked()) {
        // No waiting here: print only when no thread is in the middle of a line.
        if(kivo_mutex_get_owner(g_log.mutex) == nullptr) call_handlers(data, size);
        return;
    }
    kivo_check(kivo_mutex_acquire(g_log.mutex, KivoWaitForever) == KivoStatusOk);
    call_handlers(data, size);
    kivo_check(kivo_mutex_release(g_log.mutex) == KivoStatusOk);
}

void kivo_log_puts(const char* text) {
    kivo_check(text);
    kivo_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

// Digits are written backwards from the end of the buffer: 305 stores 5, 0, 3 and prints \"305\".
// The do loop makes 0 print as \"0\", and ten digits plus the zero fit in 16 bytes.
void kivo_log_putu32(uint32_t value) {
    char buffer[16];
    size_t pos = sizeof(buffer);
    buffer[--pos] = 0;
    do {
        buffer[--pos] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while(value);
    kivo_log_puts(&buffer[pos]);
}

// Takes four bits per digit, without prefix or padding: 255 prints as \"ff\", and the longest
// result has eight digits.
void kivo_log_puthex32(uint32_t value) {
    char buffer[16];
    size_t pos = sizeof(buffer);
    buffer[--pos] = 0;
    do {
        buffer[--pos] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while(value);
    kivo_log_puts(&buffer[pos]);
}

void kivo_log_print_vformat(KivoLogLevel level, const char* tag, const char* format, va_list args) {
    // Higher levels are more verbose; with the level at warn (3), info (4) stops here before any
    // formatting.
    if(level > g_log.level) return;
    // Where the caller cannot sleep the timeout is 0, so the line is dropped if the mutex is
    // taken.
    uint32_t timeout = kivo_kernel_is_running() && !kivo_kernel_is_irq_or_masked() ? KivoWaitForever : 0;
    if(kivo_mutex_acquire(g_log.mutex, timeout) != KivoStatusOk) return;
    Decoration decoration = decoration_of(level);
    KivoString* text = kivo_string_alloc();
    kivo_string_printf(
        text, "%lu %s[%s][%s] \033[0m", (unsigned long)kivo_get_tick(), decoration.colour, decoration.letter, tag);
    // One write for the whole line: text printed by other code on the same
    // console (the simulator's own notes) cannot land inside it.
    kivo_string_cat_vprintf(text, format, args);
    kivo_string_cat_str(text, "\r\n");
    // Sent while the mutex is still held, so lines from different threads reach the handlers one
    // after another.
    kivo_log_puts(kivo_string_get_cstr(text));
    kivo_string_free(text);
    kivo_mutex_release(g_log.mutex);
}

void kivo_log_print_format(KivoLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    kivo_log_print_vformat(level, tag, format, args);
    va_end(args);
}

} // extern "C"

// Takes no lock and returns false when nothing was written, so the caller can tell. A mutex held
// by the current thread is no obstacle: that thread may have crashed while logging, and its own
// lock would never be released.
extern "C" bool kivo_log_crash_tx(const uint8_t* data, size_t size) {
    // The crash cannot wait: print unless another thread is mid-line.
    if(!g_log.handlers || !g_log.mutex) return false;
    KivoThreadId owner = kivo_mutex_get_owner(g_log.mutex);
    if(owner != nullptr && owner != kivo_port_task_current_or_null()) return false;
    call_handlers(data, size);
    return true;
}
