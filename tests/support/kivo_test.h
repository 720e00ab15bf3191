#pragma once
/* Helpers for tests of firmware code on the booted runtime. */
#include <kivo.h>

#include <functional>
#include <string>

namespace kivo_test {

/* Holds the kernel tick: timeouts, delays and timers move only through advance(). */
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    void advance(uint32_t ticks);
    /* Lets every thread that was woken run until it waits again; the time stays. */
    void settle() { advance(0); }
};

/* Waits (in real time, bounded) until the thread waits inside the kernel. */
bool wait_blocked(KivoThreadId thread_id, int timeout_ms = 5000);
/* Waits (in real time, bounded) until the predicate holds. */
bool wait_until(const std::function<bool()>& predicate, int timeout_ms = 5000);

/* Captures everything written to the log while alive. */
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    void clear();

private:
    static void callback(const uint8_t* data, size_t size, void* context);
    std::string captured_;
};

/* Stack checks. The host port records how deep a thread's stack was at each
 * of its kernel waits (not in between), against the stack size the thread
 * was made with; the host's frames are at least the board's, except that
 * the sanitizers' instrumentation (AddressSanitizer's red zones, ThreadSanitizer's
 * calls) about doubles them. Give a thread that has
 * `board_bytes` on the board board_sized_stack(board_bytes) and compare
 * stack_used_percent with the limit. */
uint32_t board_sized_stack(uint32_t board_bytes);
/* Per cent of `stack_bytes` the thread used at its deepest wait so far (100 when all of it). */
uint32_t stack_used_percent(KivoThreadId thread_id, uint32_t stack_bytes);
/* Runs `work` on a thread named `name` with application id `appid` and
 * board_sized_stack(board_bytes), waits for it and returns the per cent of
 * that stack it used: a job of a short-lived thread measured on its size. */
uint32_t run_on_board_sized_stack(const std::function<void()>& work, const char* name, const char* appid,
                                  uint32_t board_bytes);

/* Runs a function in a KivoThread and waits for it to end. */
int32_t run_in_thread(const std::function<int32_t()>& body, const char* name = "TestThread", uint32_t stack = 4096);

/* Simulated interrupt context for the calling thread while alive. */
class IsrScope {
public:
    explicit IsrScope(const char* name = "TestIRQ");
    ~IsrScope();
};

} // namespace kivo_test
