#include "kivo_test.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void stderr_sink(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

int32_t init_thread(void*) {
    kivo_background();
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary: the runtime is booted fresh each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kivo_init();
    kivo_log_add_handler({stderr_sink, nullptr});
    kivo_run_detached();
    // Ended threads are reclaimed by the scrubber, as the Init thread does on the device.
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_thread, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    return RUN_ALL_TESTS();
}
