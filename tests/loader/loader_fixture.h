#pragma once
/* A loader over the test's own tables, running in a thread of its own as
 * the service does; stopped and freed when the fixture ends. */
#include "kivo_test.h"

#include <loader_i.h>

#include <gtest/gtest.h>

#include <atomic>

namespace loader_test {

class LoaderThread {
public:
    explicit LoaderThread(const LoaderConfig& config) : config_(config) {
        thread_ = kivo_thread_alloc_ex("LoaderSrv", 4096, body, this);
        // Returns once the loader waits in its loop.
        kivo_thread_start(thread_);
    }

    ~LoaderThread() {
        kivo_event_loop_stop(loader_.load()->event_loop);
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }

    Loader* loader() const {
        return loader_.load();
    }
    KivoThreadId id() const {
        return kivo_thread_get_id(thread_);
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<LoaderThread*>(context);
        Loader* loader = loader_alloc_ex(&self->config_);
        self->loader_ = loader;
        loader_do_on_start(loader);
        loader_do_autorun(loader);
        kivo_event_loop_run(loader->event_loop);
        loader_free(loader);
        return 0;
    }

    LoaderConfig config_;
    KivoThread* thread_ = nullptr;
    std::atomic<Loader*> loader_{nullptr};
};

} // namespace loader_test
