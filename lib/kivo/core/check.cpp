/* The crash report: printed on the raw log output, then the system halts. */
#include "check.h"

#include "kivo_string.h"
#include "log.h"
#include "memmgr.h"
#include "mutex.h"
#include "port.h"

#include <string.h>

extern "C" bool kivo_log_crash_tx(const uint8_t* data, size_t size);

namespace {

struct CrashRecord {
    const char* message;
    uint32_t registers[12];
    uintptr_t lr;
};

CrashRecord g_crash;

// Falls back to the emergency output with the whole text when the log output reports failure.
void crash_puts(const char* text) {
    size_t size = strlen(text);
    if(!kivo_log_crash_tx(reinterpret_cast<const uint8_t*>(text), size)) kivo_port_emergency_write(text, size);
}

// Fills the buffer from its end, lowest digit first; the do loop makes 0 print as one digit. The
// largest 64-bit value takes 20 decimal digits plus the terminator, which fits in 24. Bases above
// 16 have no digits in the table.
void crash_put_number(uint64_t value, unsigned base) {
    char buffer[24];
    size_t pos = sizeof(buffer);
    buffer[--pos] = 0;
    do {
        buffer[--pos] = "0123456789abcdef"[value % base];
        value /= base;
    } while(value);
    crash_puts(&buffer[pos]);
}

// Ends with the escape sequence that resets the red colour set at the start of the report. It is
// an array so that sizeof gives its length on the nested path.
const char kHaltText[] = "\r\nSystem halted. Connect debugger for more info\r\n\033[0m\r\n";

KIVO_NORETURN void crash_halt() {
    crash_puts(kHaltText);
    kivo_port_halt();
}

} // namespace

extern "C" {

// Being weak, it gives way to another definition at link time.
__attribute__((weak)) void kivo_crash_handler(void) {
    crash_puts("No additional crash handler defined.\r\n");
}

KIVO_NORETURN void __kivo_crash_implementation(const char* message) {
    // Neither the halt nor the park call may return, or control would run on into the next case or
    // the report.
    switch(kivo_port_crash_enter()) {
    case KivoPortCrashEntryFirst:
        break;
    case KivoPortCrashEntryNested:
        // The report itself failed: end it on the plainest output so the halt
        // (or the watchdog reset) still happens.
        kivo_port_emergency_write(kHaltText, sizeof(kHaltText) - 1);
        kivo_port_halt();
    case KivoPortCrashEntryLater:
        // Another thread owns the one report; the system ends with it.
        kivo_port_crash_park();
    }
    g_crash.message = message;
    // Must be taken in this function itself, since a helper would record its own return address.
    g_crash.lr = reinterpret_cast<uintptr_t>(__builtin_return_address(0));

    const char* text = message;
    // The message is compared by address, not by content, so the two special values must be tested
    // before it is printed as text.
    if(message == nullptr)
        text = "Fatal Error";
    else if(message == KIVO_CRASH_MSG_ASSERT)
        text = "kivo_assert failed";
    else if(message == KIVO_CRASH_MSG_CHECK)
        text = "kivo_check failed";

    crash_puts("\r\n\033[0;31m[CRASH]");
    KivoPortTask* task = kivo_port_task_current_or_null();
    bool in_isr = kivo_port_in_isr();
    // The interrupt test comes first because the task lookup is made in either context, and a
    // task's name would misplace the crash.
    if(in_isr) {
        crash_puts("[ISR ");
        if(kivo_port_isr_name())
            crash_puts(kivo_port_isr_name());
        else
            crash_put_number(kivo_port_isr_number(), 10);
        crash_puts("] ");
    } else if(task && !kivo_port_task_is_foreign(task) && kivo_port_task_name(task)[0]) {
        crash_puts("[");
        crash_puts(kivo_port_task_name(task));
        crash_puts("] ");
    } else {
        crash_puts("[main] ");
    }
    crash_puts(text);
    for(unsigned r = 0; r < 12; r++) {
        crash_puts("\r\n\tr");
        crash_put_number(r, 10);
        crash_puts(" : ");
        crash_put_number(g_crash.registers[r], 16);
    }
    crash_puts("\r\n\tlr : ");
    crash_put_number(g_crash.lr, 16);
    // The stack figure belongs to a task, so it is left out in an interrupt and printed as 0
    // without a task or for a foreign one.
    if(!in_isr) {
        crash_puts("\r\n\tstack watermark: ");
        crash_put_number(task && !kivo_port_task_is_foreign(task) ? kivo_port_task_stack_high_water(task) : 0, 10);
    }
    crash_puts("\r\n\t     heap total: ");
    crash_put_number(memmgr_get_total_heap(), 10);
    crash_puts("\r\n\t      heap free: ");
    crash_put_number(memmgr_get_free_heap(), 10);
    crash_puts("\r\n\t heap watermark: ");
    crash_put_number(memmgr_get_minimum_free_heap(), 10);
    crash_puts("\r\n\n");
    // Runs after the standard report, so trouble in the handler cannot cost the lines already
    // printed.
    kivo_crash_handler();
    crash_halt();
}

KIVO_NORETURN void kivo_port_fatal(const char* message) {
    __kivo_crash_implementation(message);
}

} // extern "C"
