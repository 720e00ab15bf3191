/*
 * Gives tests control over the device clock, log capture, threads and interrupt context.
 * ManualClock, LogCapture and IsrScope switch something on when built and off when destroyed, so
 * their scope sets how long it lasts. Waiting polls against the host's steady clock, so it still
 * times out while the device clock is held. The thread helpers join before they return, which lets
 * the work use the caller's locals.
 */
#include "kivo_test.h"

#include <port_host.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace kivo_test {

ManualClock::ManualClock() {
    kivo_port_clock_set_manual(true);
}

ManualClock::~ManualClock() {
    kivo_port_clock_set_manual(false);
}

void ManualClock::advance(uint32_t ticks) {
    kivo_port_clock_advance(ticks);
}

bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of zero.
    while(!predicate()) {
        if(std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool wait_blocked(KivoThreadId thread_id, int timeout_ms) {
    return wait_until([thread_id] { return kivo_port_task_is_blocked(static_cast<KivoPortTask*>(thread_id)); },
                      timeout_ms);
}

namespace {
// Shared by all captures, as log lines can arrive from other threads while a test reads or clears
// the text.
std::mutex g_capture_mutex;
}

LogCapture::LogCapture() {
    kivo_log_add_handler({callback, this});
}

LogCapture::~LogCapture() {
    kivo_log_remove_handler({callback, this});
}

void LogCapture::callback(const uint8_t* data, size_t size, void* context) {
    std::lock_guard<std::mutex> guard(g_capture_mutex);
    static_cast<LogCapture*>(context)->captured_.append(reinterpret_cast<const char*>(data), size);
}

std::string LogCapture::text() const {
    std::lock_guard<std::mutex> guard(g_capture_mutex);
    return captured_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_capture_mutex);
    captured_.clear();
}

uint32_t board_sized_stack(uint32_t board_bytes) {
#if defined(PLUMO_SANITIZE_ADDRESS) || defined(PLUMO_SANITIZE_THREAD)
    // Sanitizer instrumentation enlarges stack frames, so code that fits the board's stack may
    // need more here.
    return board_bytes * 2;
#else
    return board_bytes;
#endif
}

uint32_t stack_used_percent(KivoThreadId thread_id, uint32_t stack_bytes) {
    uint32_t space = kivo_thread_get_stack_space(thread_id);
    // Keeps the unsigned subtraction below from wrapping, and a stack size of zero from reaching
    // the division.
    if(space >= stack_bytes) return 0;
    // Rounds up: 96 bytes used of 4096 is 2.3 percent and gives 3. The 64-bit product cannot
    // overflow.
    return static_cast<uint32_t>((static_cast<uint64_t>(stack_bytes - space) * 100 + stack_bytes - 1) / stack_bytes);
}

uint32_t run_on_board_sized_stack(const std::function<void()>& work, const char* name, const char* appid,
                                  uint32_t board_bytes) {
    uint32_t stack = board_sized_stack(board_bytes);
    struct Run {
        const std::function<void()>& work;
        uint32_t stack;
        uint32_t used_percent;
    } run = {work, stack, 0};
    KivoThread* thread = kivo_thread_alloc_ex(
        name, stack,
        [](void* context) -> int32_t {
            auto* run = static_cast<Run*>(context);
            run->work();
            // Measured by the thread itself after the work, while its stack still exists.
            run->used_percent = stack_used_percent(kivo_thread_get_current_id(), run->stack);
            return 0;
        },
        &run);
    kivo_thread_set_appid(thread, appid);
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    return run.used_percent;
}

namespace {
int32_t run_body(void* context) {
    return (*static_cast<const std::function<int32_t()>*>(context))();
}
} // namespace

int32_t run_in_thread(const std::function<int32_t()>& body, const char* name, uint32_t stack) {
    // The const_cast only gets the pointer through void*; run_body() makes it const again.
    KivoThread* thread = kivo_thread_alloc_ex(name, stack, run_body, const_cast<std::function<int32_t()>*>(&body));
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    // Read after the join, when the code is final, and before the thread is freed.
    int32_t ret = kivo_thread_get_return_code(thread);
    kivo_thread_free(thread);
    return ret;
}

IsrScope::IsrScope(const char* name) {
    kivo_port_isr_enter(name, 0);
}

IsrScope::~IsrScope() {
    kivo_port_isr_exit();
}

} // namespace kivo_test
