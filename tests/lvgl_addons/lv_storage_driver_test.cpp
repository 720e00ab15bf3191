// The toolkit's file-system driver over the storage service: how its open
// modes map to storage access, seeking from every origin (with the clamp at
// the start), and storage errors as toolkit results.
#include "storage_test_env.h"

#include <lv_storage_driver.h>
#include <lvgl.h>

#include <string>

namespace {

using storage_test::StorageService;

class LvStorageDriver : public ::testing::Test {
protected:
    void SetUp() override {
        lv_init();
        lv_storage_driver_init();
        storage_test::host_write(card_.ext() / "ten.bin", "0123456789");
    }
    void TearDown() override {
        lv_storage_driver_deinit();
        lv_deinit();
    }
    StorageService card_;
};

TEST_F(LvStorageDriver, ModesMapToStorageAccessAndOnlyExistingFilesOpen) {
    lv_fs_file_t f;
    EXPECT_EQ(lv_fs_open(&f, "C:/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_UNKNOWN);
    EXPECT_EQ(lv_fs_open(&f, "C:/ext/missing.bin", LV_FS_MODE_WR), LV_FS_RES_UNKNOWN); // never created
    EXPECT_FALSE(storage_test::fs::exists(card_.ext() / "missing.bin"));

    // Read mode is shared; two readers may hold the file at once.
    lv_fs_file_t a, b;
    ASSERT_EQ(lv_fs_open(&a, "C:/ext/ten.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&b, "/ext/ten.bin", LV_FS_MODE_RD), LV_FS_RES_OK); // the default letter
    char buf[16] = {};
    uint32_t n = 0;
    EXPECT_EQ(lv_fs_read(&a, buf, 4, &n), LV_FS_RES_OK);
    EXPECT_EQ(std::string(buf, n), "0123");
    // A write through a read-mode file is refused by the storage.
    EXPECT_NE(lv_fs_write(&b, "x", 1, &n), LV_FS_RES_OK);
    EXPECT_EQ(n, 0u);
    // Anything but read mode is read-write, which excludes the readers.
    lv_fs_file_t w;
    EXPECT_NE(lv_fs_open(&w, "C:/ext/ten.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_close(&a), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_close(&b), LV_FS_RES_OK);
    ASSERT_EQ(lv_fs_open(&w, "C:/ext/ten.bin", static_cast<lv_fs_mode_t>(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
    EXPECT_EQ(lv_fs_write(&w, "ab", 2, &n), LV_FS_RES_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(lv_fs_close(&w), LV_FS_RES_OK);
    EXPECT_EQ(storage_test::host_read(card_.ext() / "ten.bin"), "ab23456789");

    // Paths the storage refuses are not opened either.
    EXPECT_NE(lv_fs_open(&f, "C:/ext/../etc/passwd", LV_FS_MODE_RD), LV_FS_RES_OK);
    EXPECT_NE(lv_fs_open(&f, "C:/nowhere/x", LV_FS_MODE_RD), LV_FS_RES_OK);
}

TEST_F(LvStorageDriver, SeekFromEachOriginAndClampBeforeTheStart) {
    lv_fs_file_t f;
    ASSERT_EQ(lv_fs_open(&f, "C:/ext/ten.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    struct Case {
        uint32_t pos;
        lv_fs_whence_t whence;
        uint32_t at;
        char next; // the byte read there (0: at the end)
    } cases[] = {
        {3, LV_FS_SEEK_SET, 3, '3'},
        {2, LV_FS_SEEK_CUR, 6, '6'},                       // from 4 (after reading one byte)
        {static_cast<uint32_t>(-2), LV_FS_SEEK_END, 8, '8'}, // the offset from the end is signed
        {static_cast<uint32_t>(-50), LV_FS_SEEK_END, 0, '0'}, // before the start: clamped
        {0, LV_FS_SEEK_END, 10, 0},
    };
    for(const Case& c : cases) {
        ASSERT_EQ(lv_fs_seek(&f, c.pos, c.whence), LV_FS_RES_OK) << c.at;
        uint32_t at = 99;
        ASSERT_EQ(lv_fs_tell(&f, &at), LV_FS_RES_OK);
        EXPECT_EQ(at, c.at);
        char byte = 0;
        uint32_t n = 0;
        EXPECT_EQ(lv_fs_read(&f, &byte, 1, &n), LV_FS_RES_OK);
        EXPECT_EQ(n, c.next ? 1u : 0u) << c.at;
        if(c.next) {
            EXPECT_EQ(byte, c.next) << c.at;
        }
    }
    EXPECT_EQ(lv_fs_close(&f), LV_FS_RES_OK);
}

} // namespace
