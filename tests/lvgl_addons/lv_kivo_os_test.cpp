// The toolkit's lock on the runtime: the timed try that the Lottie widget uses
// gives up after its time limit, measured on the kernel's (test) clock.
#include <gtest/gtest.h>

#include <kivo_test.h>
#include <lv_kivo_os.h>
#include <lvgl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Brings the toolkit up with its runtime layer for each test and takes both down again, the
// toolkit first so that its lock still exists while it cleans up. The tests cover the timed lock,
// the tick and the memory used by decoded pictures.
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
    // -1 while the waiter has not finished, 0 if it gave up, 1 if it got the lock.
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
    // The waiter must already be inside its timed wait when the clock moves. Otherwise its 16 ms
    // would start late and the join below would never return.
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    clock.advance(15);
    EXPECT_EQ(result.load(), -1);  // still waiting inside its 16 ms
    clock.advance(1);
    kivo_thread_join(thread);
    EXPECT_EQ(result.load(), 0);
    kivo_thread_free(thread);
    // Two locks need two unlocks; after only one the other thread could still not get in.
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

/* An in-memory drive with one ".bin" picture of the given size (L8). */
std::vector<uint8_t>& mem_picture() {
    static std::vector<uint8_t> picture;
    return picture;
}

void register_picture_drive() {
    // Static because the toolkit keeps a pointer to the driver after registering it.
    static lv_fs_drv_t drv;
    lv_fs_drv_init(&drv);
    drv.letter = 'M';
    // The file handle is just the read position, on the heap until close_cb deletes it.
    drv.open_cb = [](lv_fs_drv_t*, const char*, lv_fs_mode_t) -> void* { return new size_t(0); };
    drv.close_cb = [](lv_fs_drv_t*, void* f) {
        delete static_cast<size_t*>(f);
        return LV_FS_RES_OK;
    };
    drv.read_cb = [](lv_fs_drv_t*, void* f, void* buf, uint32_t btr, uint32_t* br) {
        size_t* pos = static_cast<size_t*>(f);
        // Cuts a read at the end of the picture to the bytes left and reports that smaller count.
        size_t n = std::min<size_t>(btr, mem_picture().size() - *pos);
        memcpy(buf, mem_picture().data() + *pos, n);
        *pos += n;
        *br = static_cast<uint32_t>(n);
        return LV_FS_RES_OK;
    };
    lv_fs_drv_register(&drv);
}

void make_picture(uint16_t w, uint16_t h) {
    // The 12 byte header of the toolkit's binary picture format, low byte first: a width of 400
    // becomes 0x90, 0x01. At one byte per pixel the row stride equals the width.
    const uint8_t header[12] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(w),
                                static_cast<uint8_t>(w >> 8), 0, 0};
    mem_picture().assign(header, header + 12);
    // Appends the pixels as mid grey; 160 x 80 gives 12 + 12800 bytes.
    mem_picture().resize(12 + static_cast<size_t>(w) * h, 0x80);
}

TEST_F(LvKivoOs, DecodedPicturesLiveOnTheFirmwareHeapWithinALimit) {
    register_picture_drive();
    make_picture(160, 80);
    // Taken once the drive and the picture exist, so the difference shows the decoding alone.
    size_t free_before = memmgr_get_free_heap();
    lv_image_header_t header;
    ASSERT_EQ(lv_image_decoder_get_info("M:/fits.bin", &header), LV_RESULT_OK);
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "M:/fits.bin", nullptr), LV_RESULT_OK);
    EXPECT_LE(memmgr_get_free_heap() + 160 * 80, free_before);  // the pixels count on the firmware heap
    lv_image_decoder_close(&dsc);
    // Null drops every cached picture. A decoded picture kept in the cache would still count as
    // used heap.
    lv_image_cache_drop(nullptr);
    EXPECT_EQ(memmgr_get_free_heap(), free_before);

    make_picture(400, 400);  // 160 000 bytes: more than one picture may take
    kivo_test::LogCapture log;
    EXPECT_NE(lv_image_decoder_open(&dsc, "M:/big.bin", nullptr), LV_RESULT_OK);
    EXPECT_NE(log.text().find("Picture of 160000 bytes does not fit"), std::string::npos);
}

} // namespace
