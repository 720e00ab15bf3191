#pragma once
/* An event loop running in a KivoThread of its own, driven from the test
 * thread: call() runs a function inside the loop's thread (where every
 * owner-only call must be made) and settle() returns once the loop has
 * handled everything raised so far and sleeps again. */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kivo_test {

class LoopThread {
public:
    explicit LoopThread(const char* name = "LoopThread") {
        calls_ = kivo_message_queue_alloc(1, sizeof(Request));
        done_ = kivo_event_flag_alloc();
        gate_ = kivo_semaphore_alloc(1, 0);
        thread_ = kivo_thread_alloc_ex(name, 4096, body, this);
        // Returns once the new thread first waits: inside the running loop.
        kivo_thread_start(thread_);
    }

    ~LoopThread() {
        if(!joined_) {
            call([this] { kivo_event_loop_stop(loop_); });
            join();
        }
        kivo_thread_free(thread_);
        kivo_event_flag_free(done_);
        kivo_semaphore_free(gate_);
        kivo_message_queue_free(calls_);
    }

    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    /* Runs `function` in the loop's thread, from the loop, and waits for it. */
    void call(const std::function<void()>& function) {
        Request request = {&function};
        ASSERT_EQ(kivo_message_queue_put(calls_, &request, KivoWaitForever), KivoStatusOk);
        kivo_event_flag_wait(done_, 1, KivoFlagWaitAny, KivoWaitForever);
    }

    /* The round trip makes the loop look at everything raised before it; the
     * loop then sleeps only once nothing is left. */
    void settle() {
        call([] {});
        ASSERT_TRUE(wait_blocked(id()));
    }

    /* Keeps the loop busy inside a callback until resume(), like a loop held
     * up by long work: the test clock can then pass deadlines unseen. */
    void hold() {
        held_ = false;
        Request request = {&hold_};
        ASSERT_EQ(kivo_message_queue_put(calls_, &request, KivoWaitForever), KivoStatusOk);
        ASSERT_TRUE(wait_until([this] { return held_.load(); }));
        ASSERT_TRUE(wait_blocked(id()));
    }

    void resume() {
        kivo_semaphore_release(gate_);
        kivo_event_flag_wait(done_, 1, KivoFlagWaitAny, KivoWaitForever);
    }

    /* Waits for the thread to end (after its loop stopped by itself). */
    void join() {
        kivo_thread_join(thread_);
        joined_ = true;
    }

    KivoEventLoop* loop() const {
        return loop_;
    }
    KivoThread* thread() const {
        return thread_;
    }
    KivoThreadId id() const {
        return kivo_thread_get_id(thread_);
    }

private:
    struct Request {
        const std::function<void()>* function;
    };

    static int32_t body(void* context) {
        auto* self = static_cast<LoopThread*>(context);
        self->loop_ = kivo_event_loop_alloc();
        kivo_event_loop_subscribe_message_queue(self->loop_, self->calls_, KivoEventLoopEventIn, on_call, self);
        kivo_event_loop_run(self->loop_);
        kivo_event_loop_unsubscribe(self->loop_, self->calls_);
        kivo_event_loop_free(self->loop_);
        return 0;
    }

    static void on_call(void* object, void* context) {
        auto* self = static_cast<LoopThread*>(context);
        Request request;
        kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &request, 0);
        (*request.function)();
        kivo_event_flag_set(self->done_, 1);
    }

    KivoMessageQueue* calls_ = nullptr;
    KivoEventFlag* done_ = nullptr;
    KivoSemaphore* gate_ = nullptr;
    std::atomic<bool> held_{false};
    const std::function<void()> hold_ = [this] {
        held_ = true;
        kivo_semaphore_acquire(gate_, KivoWaitForever);
    };
    KivoThread* thread_ = nullptr;
    KivoEventLoop* loop_ = nullptr;
    bool joined_ = false;
};

} // namespace kivo_test
