#pragma once
/* The desktop over a real loader whose tables hold fake applications. The
 * kernel tick is the test's: the desktop's debounce and start timers fire
 * only through advance(). Applications note what happens to them. */
#include "kivo_test.h"
#include "../loader/loader_fixture.h"

#include <desktop_i.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace desktop_test {

/* What happened, in order: application starts, signals and ends, and the
 * overlay's drawing calls. */
class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex_);
        entries_.push_back(entry);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(entries_, {});
    }
    /* Waits (bounded) until `count` entries are in, then takes them all. */
    std::vector<std::string> take_when(size_t count) {
        kivo_test::wait_until([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            return entries_.size() >= count;
        });
        return take();
    }
    /* Waits (bounded) until the newest entry is `entry`. */
    bool wait_last(const std::string& entry) {
        return kivo_test::wait_until([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            return !entries_.empty() && entries_.back() == entry;
        });
    }
    std::vector<std::string> peek() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }
    bool wait_for(const std::string& entry) {
        return kivo_test::wait_until([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            for(const std::string& e : entries_) {
                if(e == entry) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

Journal& journal();
KivoSemaphore* stubborn_gate();
/* From now on "Vorn" returns as soon as it has started. */
void vorn_ends_at_once(bool at_once);
LoaderConfig loader_config(bool with_apps);
extern const DesktopOverlayView fake_view;

class DesktopThread {
public:
    DesktopThread(const DesktopConfig& config, std::function<void(Desktop*)> before_run)
        : config_(config), before_run_(std::move(before_run)) {
        thread_ = kivo_thread_alloc_ex("DesktopSrv", 8192, body, this);
        kivo_thread_start(thread_);
    }
    ~DesktopThread() {
        kivo_event_loop_stop(desktop_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }
    Desktop* desktop() const {
        return desktop_.load();
    }
    KivoThread* thread() const {
        return thread_;
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<DesktopThread*>(context);
        Desktop* desktop = desktop_alloc_ex(&self->config_);
        self->desktop_ = desktop;
        if(self->before_run_) self->before_run_(desktop);
        kivo_event_loop_run(desktop->event_loop);
        desktop_free(desktop);
        return 0;
    }
    DesktopConfig config_;
    std::function<void(Desktop*)> before_run_;
    KivoThread* thread_ = nullptr;
    std::atomic<Desktop*> desktop_{nullptr};
};

class DesktopTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Boots with the switch at `position`; `before_run` runs in the desktop
     * thread before its loop. */
    void boot(uint8_t position, bool with_apps = true, std::function<void(Desktop*)> before_run = nullptr);
    /* Boot, then the switch's application ("vorn") in front; clears the journal. */
    void boot_to_vorn();
    void set_switch(uint8_t position);
    /* Lets the desktop and the loader finish what they are doing (so that a
     * timer being armed is armed), then moves the kernel tick. */
    void advance(uint32_t ms);
    /* Waits until the log holds `count` lines containing `text`. */
    bool wait_log(const std::string& text, size_t count);
    size_t log_count(const std::string& text);
    std::string running_app();
    Desktop* desktop() const {
        return desktop_thread_->desktop();
    }
    Loader* loader() const {
        return loader_thread_->loader();
    }

    kivo_test::ManualClock clock_;
    kivo_test::LogCapture log_;
    KivoState* switch_pos_ = nullptr;
    loader_test::LoaderThread* loader_thread_ = nullptr;
    DesktopThread* desktop_thread_ = nullptr;
};

} // namespace desktop_test
