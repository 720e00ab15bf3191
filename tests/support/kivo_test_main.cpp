#include "kivo_test.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

void stderr_sink(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary: the runtime is booted fresh each time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kivo_init();
    kivo_log_add_handler({stderr_sink, nullptr});
    kivo_run_detached();
    return RUN_ALL_TESTS();
}
