/* The web library's platform hooks: clock, random bytes, log output and the
 * file-system table over the storage service. */
#include "storage_test_env.h"

#include <mongoose_glue.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>

#include <string>
#include <vector>

using namespace storage_test;

namespace {

// Calls the web library's file-system table and platform hooks directly, with no server or
// connection in between. Each file-system test gets its own storage service and the table from
// http_fs_get. Files are prepared and checked on the host through storage_.ext(), while the table
// reaches the same files under "/ext". A handle from op is used with rd, wr or sk and has to end
// with cl, because an open writer keeps another open of the same file waiting.
class MongooseGlue : public ::testing::Test {
  protected:
    StorageService storage_;
    struct mg_fs* fs_ = http_fs_get();
};

TEST_F(MongooseGlue, StatFlagsSizesAndTimes) {
    host_write(storage_.ext() / "dir/file.txt", "12345");
    // Starts at a wrong value, so the 5 below proves that st wrote the size.
    size_t size = 99;
    time_t mtime = 0;
    // The result is a set of flags: 3 is MG_FS_READ | MG_FS_WRITE for a file, the 7 below adds
    // MG_FS_DIR for a folder, and 0 means nothing was found.
    EXPECT_EQ(fs_->st("/ext/dir/file.txt", &size, &mtime), 3);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(fs_->st("/ext/dir", nullptr, nullptr), 7);
    EXPECT_EQ(fs_->st("/ext/none", &size, nullptr), 0);
    EXPECT_EQ(fs_->st("/bad/volume", nullptr, nullptr), 0);
}

TEST_F(MongooseGlue, WritingAppendsReadingAndSeeking) {
    host_write(storage_.ext() / "log.txt", "old;");
    void* fd = fs_->op("/ext/log.txt", MG_FS_WRITE);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fs_->wr(fd, "new", 3), 3u);
    fs_->cl(fd);
    EXPECT_EQ(host_read(storage_.ext() / "log.txt"), "old;new");
    // A missing file is created by a write open, not by a read open.
    EXPECT_EQ(fs_->op("/ext/fresh.txt", MG_FS_READ), nullptr);
    fd = fs_->op("/ext/fresh.txt", MG_FS_WRITE);
    ASSERT_NE(fd, nullptr);
    fs_->cl(fd);
    EXPECT_TRUE(std::filesystem::exists(storage_.ext() / "fresh.txt"));

    fd = fs_->op("/ext/log.txt", MG_FS_READ);
    ASSERT_NE(fd, nullptr);
    // Zero-filled, so the three bytes read below form a terminated string.
    char buf[16] = {};
    EXPECT_EQ(fs_->sk(fd, 4), 1u); // a success flag, not a position
    EXPECT_EQ(fs_->rd(fd, buf, sizeof(buf)), 3u);
    EXPECT_STREQ(buf, "new");
    EXPECT_EQ(fs_->rd(fd, buf, sizeof(buf)), 0u);
    fs_->cl(fd);
}

TEST_F(MongooseGlue, WriterHoldsTheFileUntilClose) {
    void* writer = fs_->op("/ext/held.txt", MG_FS_WRITE);
    ASSERT_NE(writer, nullptr);
    // Another thread's open waits; once closed it gets through.
    std::atomic<bool> opened{false};
    // The thread gets a pointer to a local flag, so it must be joined before this test returns.
    KivoThread* other = kivo_thread_alloc_ex(
        "Other", 8192,
        [](void* ctx) -> int32_t {
            void* fd = http_fs_get()->op("/ext/held.txt", MG_FS_READ);
            static_cast<std::atomic<bool>*>(ctx)->store(fd != nullptr);
            if(fd) http_fs_get()->cl(fd);
            return 0;
        },
        &opened);
    kivo_thread_start(other);
    kivo_delay_ms(50);
    EXPECT_FALSE(opened.load());
    fs_->cl(writer);
    kivo_thread_join(other);
    kivo_thread_free(other);
    // An open that failed at once would also have left the flag false above; this check shows that
    // it waited and then succeeded.
    EXPECT_TRUE(opened.load());
}

TEST_F(MongooseGlue, DirectoriesListRemoveAndMake) {
    ASSERT_TRUE(storage_simply_mkdir(storage_.storage(), "/ext/www"));
    // Written in reverse alphabetical order, so a sorted listing would fail the check below.
    ASSERT_TRUE(write_file(storage_.storage(), "/ext/www/b.txt", "b"));
    ASSERT_TRUE(write_file(storage_.storage(), "/ext/www/a.txt", "a"));
    kivo_test::LogCapture log;
    EXPECT_EQ(fs_->op("/ext/www", MG_FS_READ | MG_FS_DIR), nullptr);
    EXPECT_NE(log.text().find("[W][MongooseGlue] \033[0mTODO: fs_open MG_FS_DIR"), std::string::npos) << log.text();
    std::vector<std::string> names;
    fs_->ls("/ext/www", [](const char* name, void* ud) { static_cast<std::vector<std::string>*>(ud)->push_back(name); },
        &names);
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "a.txt"})); // directory order
    names.clear();
    // A missing folder is listed as empty: the callback is not called.
    fs_->ls("/ext/none", [](const char* name, void* ud) { static_cast<std::vector<std::string>*>(ud)->push_back(name); },
        &names);
    EXPECT_TRUE(names.empty());

    EXPECT_TRUE(fs_->mkd("/ext/new"));
    EXPECT_FALSE(fs_->mkd("/ext/new")); // existing
    EXPECT_FALSE(fs_->rm("/ext/www"));  // not empty
    EXPECT_TRUE(fs_->rm("/ext/www/a.txt"));
    EXPECT_FALSE(fs_->rm("/ext/www/a.txt"));
    log.clear();
    // A rename is refused with a log line and leaves the source in place.
    EXPECT_FALSE(fs_->mv("/ext/www/b.txt", "/ext/www/c.txt"));
    EXPECT_NE(log.text().find("TODO: fs_rename"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(storage_.ext() / "www/b.txt"));
}

TEST(MongooseHooks, ClockRandomAndLogLines) {
    uint32_t before = kivo_get_tick();
    uint64_t now = mg_millis();
    // The clock is read between two tick readings, so it must lie within them.
    EXPECT_GE(now, before);
    EXPECT_LE(now, (uint64_t)kivo_get_tick());
    uint8_t a[32] = {}, b[32] = {};
    EXPECT_TRUE(mg_random(a, sizeof(a)));
    EXPECT_TRUE(mg_random(b, sizeof(b)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);

    // Written raw, whatever the system's level; colour and letter by level.
    KivoLogLevel level = kivo_log_get_level();
    kivo_log_set_level(KivoLogLevelNone);
    const struct {
        int level;
        const char* colour_letter;
    } cases[] = {
        {1, "\033[0;31m[E]"}, {2, "\033[0;32m[I]"}, {3, "\033[0;34m[D]"}, {4, "\033[0;35m[T]"}, {7, "\033[0m[ ]"}};
    for(const auto& item : cases) {
        kivo_test::LogCapture log;
        {
            // Must exist before the tick is read, or the expected number could differ from the
            // logged one.
            kivo_test::ManualClock clock; // the tick stands still for the check
            uint32_t tick = kivo_get_tick();
            // Prefix and text come from two calls but form one line; the function name and line
            // number appear in it, the file name does not.
            mg_log_prefix(item.level, "file.c", 42, "do_it");
            mg_log("x=%d", 5);
            EXPECT_EQ(log.text(), std::to_string(tick) + " " + item.colour_letter + "[Mongoose] \033[0mdo_it:42 x=5\r\n");
        }
    }
    // The level is global, so it is put back for the tests that follow.
    kivo_log_set_level(level);
}

} // namespace
