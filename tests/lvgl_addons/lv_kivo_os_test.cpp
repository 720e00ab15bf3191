// The toolkit's lock on the runtime: the timed try that the Lottie widget uses
// gives up after its time limit, measured on the kernel's (test) clock.
#include <gtest/gtest.h>

#include <kivo_test.h>
#include <lv_kivo_os.h>
#include <lvgl.h>

#include <atomic>

namespace {

class LvKivoOs : public ::testing::Test {
protected:
    void SetUp() override {
        lv_init();
        lv_kivo_os_init();
    }
    void TearDown() override {
        lv_deinit();
        lv_kivo_os_deinit();
    }
};

TEST_F(LvKivoOs, TimedTryGivesUpWhileAnotherThreadHoldsTheLock) {
    kivo_test::ManualClock clock;
    lv_lock();
    lv_lock();  // recursive in its owner
    std::atomic<int> result{-1};
    KivoThread* thread = kivo_thread_alloc_ex(
        "Waiter",
        4096,
        [](void* context) -> int32_t {
            auto* r = static_cast<std::atomic<int>*>(context);
            r->store(lv_lock_timeout(16) == LV_RESULT_OK ? 1 : 0);
            return 0;
        },
        &result);
    kivo_thread_start(thread);
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    clock.advance(15);
    EXPECT_EQ(result.load(), -1);  // still waiting inside its 16 ms
    clock.advance(1);
    kivo_thread_join(thread);
    EXPECT_EQ(result.load(), 0);
    kivo_thread_free(thread);
    lv_unlock();
    lv_unlock();

    // Free again: another thread takes it at once.
    int32_t taken = kivo_test::run_in_thread([] {
        if(lv_lock_timeout(16) != LV_RESULT_OK) return 0;
        lv_unlock();
        return 1;
    });
    EXPECT_EQ(taken, 1);
}

TEST_F(LvKivoOs, TickFollowsTheKernel) {
    kivo_test::ManualClock clock;
    uint32_t before = lv_tick_get();
    clock.advance(40);
    EXPECT_EQ(lv_tick_elaps(before), 40u);
}

} // namespace
