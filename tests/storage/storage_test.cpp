// The storage service over the simulated card: paths and aliases, open rules
// across threads, handles, copy/rename/remove, volume states and start-up.
#include "storage_test_env.h"

#include <sim_rtc.h>
#include <storage/storage_posix.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// Drives the storage service on a simulated card through its public calls and compares returned
// errors, file contents and, in places, the host folder behind the card. Tests on the StorageTest
// fixture share one pattern: a fresh card and running service per test, reached through storage_.
// The stop, start and board tests build StorageService themselves, because they need to choose the
// moment of start or stop, a special card layout, or an existing card folder. Handles opened in a
// test hold locks in the service until they are freed, so the order of open and free calls is part
// of what is tested.
constexpr uint64_t kMiB = 1024 * 1024;

class StorageTest : public ::testing::Test {
  protected:
    // No root folder is passed on, so StorageService makes a new temporary card; derived fixtures
    // vary just the configuration, such as the volume sizes.
    explicit StorageTest(FatfsHostConfig config = {}) : service_(config) {
    }

    // The check sits here because ASSERT macros cannot be used in a constructor. A failure here
    // also keeps the test body from running on a card that was never set up.
    void SetUp() override {
        ASSERT_EQ(service_.configured(), FR_OK);
    }

    // Returns the handle even when the open failed, since EXPECT does not stop the test. The
    // caller owns it and must free it, which also releases the lock that other opens wait for.
    File* open_file(const char* path, FS_AccessMode access, FS_OpenMode mode = FSOM_OPEN_EXISTING) {
        File* file = storage_file_alloc(storage_);
        EXPECT_TRUE(storage_file_open(file, path, access, mode)) << path << ": " << storage_file_get_error_desc(file);
        return file;
    }

    // Returns names in the order the service yields them, unsorted. A false read ends the loop
    // both at the end and on an error, so the FSE_NOT_EXIST check afterwards tells a complete
    // listing from a broken one.
    std::vector<std::string> list(const char* path) {
        std::vector<std::string> names;
        File* dir = storage_file_alloc(storage_);
        EXPECT_TRUE(storage_dir_open(dir, path)) << path;
        char name[256];
        while(storage_dir_read(dir, nullptr, name, sizeof(name))) names.emplace_back(name);
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_file_free(dir);
        return names;
    }

    // Must stay declared before storage_: members are initialised in declaration order, and
    // storage_ takes its value from the already started service.
    StorageService service_;
    Storage* storage_ = service_.storage();
};

// A volume or alias name has to end at a slash or at the end of the path. "/extra/x" starts with
// "/ext" and "/database/x" with "/data", yet both are refused.
TEST_F(StorageTest, PathsAreClassifiedByTheirWholeFirstComponent) {
    struct Case {
        const char* path;
        FS_Error status;
    } cases[] = {
        {"/ext", FSE_OK},
        {"/ext/", FSE_OK},
        {"/bkp/a/b", FSE_OK},
        {"/data/x", FSE_OK},
        {"/extra/x", FSE_INVALID_NAME},
        {"/int/x", FSE_INVALID_NAME},
        {"/ex", FSE_INVALID_NAME},
        {"ext/x", FSE_INVALID_NAME},
        {"/database/x", FSE_INVALID_NAME},
        {"/assetsx", FSE_INVALID_NAME},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(storage_sd_status(storage_, c.path), c.status) << c.path;
        // Stat is compared for the refused paths alone, because an accepted path such as
        // "/bkp/a/b" names nothing that exists on the fresh card.
        if(c.status != FSE_OK) {
            EXPECT_EQ(storage_common_stat(storage_, c.path, nullptr), c.status) << c.path;
        }
    }
}

TEST_F(StorageTest, AliasesResolveToTheCallersFolders) {
    ASSERT_EQ(
        run_as_app(
            "weather",
            [&] {
                // The path is rewritten in place, using the application id of the calling thread,
                // which is why this body runs under "weather". A name that merely begins like an
                // alias comes back unchanged.
                KivoString* path = kivo_string_alloc_set_str("/data/settings.json");
                storage_common_resolve_path(storage_, path);
                EXPECT_STREQ(kivo_string_get_cstr(path), "/ext/apps_data/weather/settings.json");
                kivo_string_set_str(path, "/assets/icon.png");
                storage_common_resolve_path(storage_, path);
                EXPECT_STREQ(kivo_string_get_cstr(path), "/ext/apps_assets/weather/icon.png");
                kivo_string_set_str(path, "/database/x");
                storage_common_resolve_path(storage_, path);
                EXPECT_STREQ(kivo_string_get_cstr(path), "/database/x");
                kivo_string_free(path);

                // The data folder is made on first use, the assets folder never.
                EXPECT_TRUE(write_file(storage_, "/data/settings.json", "{}"));
                File* file = storage_file_alloc(storage_);
                EXPECT_FALSE(storage_file_open(file, "/assets/icon.png", FSAM_READ, FSOM_OPEN_EXISTING));
                EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
                storage_file_free(file);
                return 0;
            }),
        0);
    // Reads the host folder directly, so the result does not depend on the alias code under test.
    // It shows that the write went to the caller's own folder.
    EXPECT_EQ(host_read(service_.ext() / "apps_data" / "weather" / "settings.json"), "{}");
    EXPECT_FALSE(fs::exists(service_.ext() / "apps_assets"));
}

// Two readers hold the file at once, while a writer in another thread blocks until both are gone.
// Freeing the readers one by one shows that the first release is not enough.
TEST_F(StorageTest, ReadersShareAWriterWaitsForTheLastOneOfAnotherThread) {
    ASSERT_TRUE(write_file(storage_, "/ext/shared.txt", "old"));
    File* reader1 = open_file("/ext/shared.txt", FSAM_READ);
    File* reader2 = open_file("/ext/shared.txt", FSAM_READ);

    // Stays at -1 until the writer has finished, so -1 means "still waiting", 0 "failed" and 1
    // "written".
    std::atomic<int> result{-1};
    auto body = [&] {
        File* writer = storage_file_alloc(storage_);
        bool ok = storage_file_open(writer, "/ext/shared.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        ok = ok && storage_file_write(writer, "new", 3) == 3;
        storage_file_free(writer);
        result = ok ? 1 : 0;
        return 0;
    };
    // The thread receives a pointer to this object, so it must live until the join below.
    std::function<int32_t()> function = body;
    KivoThread* thread = kivo_thread_alloc_ex(
        "Writer", 4096, [](void* f) { return (*static_cast<std::function<int32_t()>*>(f))(); }, &function);
    kivo_thread_start(thread);
    // Without this wait the first reader could be freed before the writer had even asked for the
    // file, and the test would pass without any waiting.
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));

    storage_file_free(reader1);
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    EXPECT_EQ(result.load(), -1) << "a reader still holds the file";

    storage_file_free(reader2);
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(read_file(storage_, "/ext/shared.txt"), "new");
}

// Waiting for a lock held by the calling thread itself could never end, so such calls fail at once
// with FSE_ALREADY_OPEN. Here one thread does everything, in contrast to the writer test, where
// the holder is another thread.
TEST_F(StorageTest, AnOpenThatWouldWaitForItsOwnThreadFails) {
    ASSERT_TRUE(write_file(storage_, "/ext/a.txt", "abc"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/dir"));
    File* reader = open_file("/ext/a.txt", FSAM_READ);

    File* other = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_open(other, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(other), FSE_ALREADY_OPEN);
    storage_file_free(other);

    // Directories do not share the way file readers do: a second open of the same directory is
    // refused although both just read.
    File* dir = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
    File* same_dir = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_dir_open(same_dir, "/ext/dir"));
    EXPECT_EQ(storage_file_get_error(same_dir), FSE_ALREADY_OPEN);
    storage_file_free(same_dir);
    storage_file_free(dir);

    EXPECT_EQ(storage_common_remove(storage_, "/ext/a.txt"), FSE_ALREADY_OPEN);
    storage_file_free(reader);
    // Copying a file onto itself holds it for reading while opening it for writing.
    EXPECT_EQ(storage_common_copy(storage_, "/ext/a.txt", "/ext/a.txt"), FSE_ALREADY_OPEN);
    // Succeeds only if the failed copy above released the handle it held for reading; a leftover
    // one would give FSE_ALREADY_OPEN again.
    EXPECT_EQ(storage_common_remove(storage_, "/ext/a.txt"), FSE_OK);
}

TEST_F(StorageTest, LargeTransfersAndWholeFileHelpers) {
    // The size is well above 65535, so a length cut to 16 bits anywhere on the way would show:
    // 200000 would become 3392.
    std::string data(200000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: index 0 gives 0, while
    // index 256 gives 1793, which is 1 as a byte. A block stored or read at the wrong offset
    // therefore differs.
    for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 251);
    File* file = open_file("/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW);
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
    EXPECT_EQ(storage_file_tell(file), data.size());
    EXPECT_TRUE(storage_file_eof(file));
    EXPECT_TRUE(storage_file_seek(file, 100, true));
    // A false last argument moves from the current position, so 100 + 65535 gives 65635, just past
    // the 16-bit range.
    EXPECT_TRUE(storage_file_seek(file, 65535, false));
    EXPECT_EQ(storage_file_tell(file), 65635u);
    std::string back(data.size(), '\0');
    EXPECT_TRUE(storage_file_seek(file, 0, true));
    EXPECT_EQ(storage_file_read(file, back.data(), back.size() + 10), data.size());
    EXPECT_EQ(back, data);
    // Truncation cuts at the current position, so this seek is what sets the new size of 1000.
    EXPECT_TRUE(storage_file_seek(file, 1000, true));
    EXPECT_TRUE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_size(file), 1000u);
    storage_file_free(file);

    ASSERT_TRUE(write_file(storage_, "/ext/100.txt", std::string(100, 'x')));
    char buffer[16];
    // The filler makes the terminator visible: of 16 bytes, 15 take file data and the last must be
    // written as zero by the call, not be zero by luck.
    memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(storage_simply_read_entire_file(storage_, "/ext/100.txt", buffer, sizeof(buffer)), 15u);
    EXPECT_STREQ(buffer, std::string(15, 'x').c_str());
    // A missing file returns 0 and still leaves an empty string; the buffer holds fifteen 'x' from
    // the previous call, so this shows it was really reset.
    EXPECT_EQ(storage_simply_read_entire_file(storage_, "/ext/none.txt", buffer, sizeof(buffer)), 0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(StorageTest, HandlesAfterCloseAndDirectoryListing) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/d"));
    // The simple variant treats an existing directory as success, while storage_common_mkdir
    // reports it as FSE_EXIST.
    EXPECT_TRUE(storage_simply_mkdir(storage_, "/ext/d"));
    EXPECT_EQ(storage_common_mkdir(storage_, "/ext/d"), FSE_EXIST);
    for(const char* name : {"/ext/d/b.txt", "/ext/d/A.txt", "/ext/d/c"}) {
        // Index 7 is the first character after "/ext/d/", so "c" becomes a directory and the other
        // two become files.
        if(name[7] == 'c') {
            ASSERT_EQ(storage_common_mkdir(storage_, name), FSE_OK);
        } else {
            ASSERT_TRUE(write_file(storage_, name, "12345"));
        }
    }
    // Entries come in the order they were created; sorting by name would put "A.txt" first.
    EXPECT_EQ(list("/ext/d"), (std::vector<std::string>{"b.txt", "A.txt", "c"}));
    // Lookup ignores case in files and folders. The two exists calls also check the kind of entry,
    // so the directory "c" is not an existing file.
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/D/a.TXT"));
    EXPECT_FALSE(storage_file_exists(storage_, "/ext/d/c"));
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/d/c"));

    FileInfo info;
    EXPECT_EQ(storage_common_stat(storage_, "/ext/d/b.txt", &info), FSE_OK);
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(file_info_is_dir(&info));

    // A cut name is still terminated.
    File* dir = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/d"));
    // Room for three characters and the terminator, so "b.txt" is cut to "b.t".
    char name[4];
    EXPECT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "b.t");
    EXPECT_TRUE(storage_dir_rewind(dir));
    EXPECT_TRUE(storage_dir_read(dir, nullptr, name, sizeof(name)));
    EXPECT_STREQ(name, "b.t");
    EXPECT_TRUE(storage_dir_close(dir));
    EXPECT_FALSE(storage_file_is_open(dir));
    // A closed handle is no longer known to the service.
    EXPECT_FALSE(storage_dir_read(dir, nullptr, name, sizeof(name)));
    EXPECT_EQ(storage_file_get_error(dir), FSE_INVALID_PARAMETER);
    storage_file_free(dir);

    // Opening a file as a directory and the other way round.
    File* file = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_dir_open(file, "/ext/d/b.txt"));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    // The handle is closed even after a failed open, before it is used for the next one.
    storage_dir_close(file);
    EXPECT_FALSE(storage_file_open(file, "/ext/d/c", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    storage_file_close(file);
    // With FSOM_OPEN_ALWAYS a missing file would be created, but the name is taken by a directory,
    // so the answer is FSE_DENIED rather than FSE_NOT_EXIST.
    EXPECT_FALSE(storage_file_open(file, "/ext/d/c", FSAM_WRITE, FSOM_OPEN_ALWAYS));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_free(file);
    EXPECT_EQ(storage_common_remove(storage_, "/ext/d"), FSE_DENIED) << "not empty";
}

TEST_F(StorageTest, BackupIsReadOnlyUntilUnlocked) {
    // Starts as false so that the true found below must have been written by the call.
    bool read_only = false;
    uint64_t total = 0;
    ASSERT_EQ(storage_common_fs_info(storage_, "/bkp", &total, nullptr, &read_only), FSE_OK);
    EXPECT_TRUE(read_only);
    EXPECT_EQ(total, 256 * kMiB);

    File* file = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_open(file, "/bkp/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    storage_file_free(file);
    EXPECT_EQ(storage_sd_format(storage_, "/bkp"), FSE_DENIED);
    EXPECT_EQ(storage_sd_unmount(storage_, "/bkp"), FSE_DENIED);
    // Remaking the whole card is addressed as "/" and is refused here, with the backup mounted and
    // locked. A single volume is not a valid target for this call, hence the different error for
    // "/ext".
    EXPECT_EQ(storage_sd_make_filesystem(storage_, "/"), FSE_DENIED);
    EXPECT_EQ(storage_sd_make_filesystem(storage_, "/ext"), FSE_INVALID_NAME);

    storage_backup_set_readonly(storage_, false);
    EXPECT_TRUE(write_file(storage_, "/bkp/x", "backup"));
    EXPECT_EQ(storage_common_remove(storage_, "/bkp/x"), FSE_OK);
    storage_backup_set_readonly(storage_, true);
    // The file was already removed two calls earlier, so FSE_DENIED instead of a missing-file
    // error shows that the lock is checked first.
    EXPECT_EQ(storage_common_remove(storage_, "/bkp/x"), FSE_DENIED);
}

TEST_F(StorageTest, TimestampFollowsChangesOfTheVolume) {
    uint32_t before = 0;
    uint32_t after = 0;
    // The clock is set in milliseconds and the timestamp is in seconds: 1700000000000 becomes
    // 1700000000. The second setting lies 100 seconds later.
    kivo_hal_rtc_set_fixed_ms(1700000000000ull);
    ASSERT_TRUE(write_file(storage_, "/ext/t.txt", "1"));
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext/t.txt", &before), FSE_OK);
    EXPECT_EQ(before, 1700000000u);
    kivo_hal_rtc_set_fixed_ms(1700000100000ull);
    EXPECT_EQ(read_file(storage_, "/ext/t.txt"), "1");
    // The path picks the volume and need not exist: "/ext/other" was never created and still
    // yields the time of the last change on "/ext".
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext/other", &after), FSE_OK);
    EXPECT_EQ(after, before) << "reading changes nothing";
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/new"));
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext", &after), FSE_OK);
    EXPECT_EQ(after, 1700000100u);
    kivo_hal_rtc_set_fixed_ms(0);
}

TEST_F(StorageTest, EquivalentPaths) {
    EXPECT_FALSE(storage_common_equivalent_path(storage_, "/ext/Dir/File", "/EXT/dir/file"))
        << "volume names are not folded";
    // Below the volume name, case and a trailing slash make no difference.
    EXPECT_TRUE(storage_common_equivalent_path(storage_, "/ext/Dir/File", "/ext/dir/FILE/"));
    EXPECT_FALSE(storage_common_equivalent_path(storage_, "/ext/a", "/bkp/a"));
    EXPECT_FALSE(storage_common_equivalent_path(storage_, "/ext/a", "/ext/ab"));
    // Aliases are resolved before the comparison, which needs a caller with an application id. The
    // body turns true into 0 because a thread passes back a number.
    EXPECT_EQ(
        run_as_app(
            "clock",
            [&] { return storage_common_equivalent_path(storage_, "/data/x", "/ext/apps_data/clock/x") ? 0 : 1; }),
        0);
}

TEST_F(StorageTest, CopyRenameAndRemoveEdgeCases) {
    ASSERT_TRUE(write_file(storage_, "/ext/f.txt", "file"));
    ASSERT_TRUE(write_file(storage_, "/ext/g.txt", "other"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/tree"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/tree/sub"));
    ASSERT_TRUE(write_file(storage_, "/ext/tree/sub/deep.txt", "deep"));
    ASSERT_TRUE(write_file(storage_, "/ext/tree/top.txt", "top"));

    // Copy and rename have the same signature, so one function pointer lets both share the table.
    struct Case {
        const char* what;
        FS_Error (*call)(Storage*, const char*, const char*);
        const char* from;
        const char* to;
        FS_Error error;
    } cases[] = {
        {"copy onto an existing file", storage_common_copy, "/ext/f.txt", "/ext/g.txt", FSE_EXIST},
        {"copy of a missing file", storage_common_copy, "/ext/none", "/ext/x", FSE_NOT_EXIST},
        {"rename of a missing file", storage_common_rename, "/ext/none", "/ext/x", FSE_INVALID_NAME},
        {"rename of a file onto itself", storage_common_rename, "/ext/f.txt", "/ext/F.TXT", FSE_OK},
        {"rename of a directory onto itself", storage_common_rename, "/ext/tree", "/ext/tree/", FSE_INVALID_NAME},
        {"rename of a dir into its subtree", storage_common_rename, "/ext/tree", "/ext/tree/sub/in", FSE_INVALID_NAME},
        {"copy of a dir into its subtree", storage_common_copy, "/ext/tree", "/ext/Tree/sub/in", FSE_INVALID_NAME},
        {"copy of a dir onto itself", storage_common_copy, "/ext/tree", "/ext/tree", FSE_EXIST},
        {"rename of a directory onto a file", storage_common_rename, "/ext/tree", "/ext/g.txt", FSE_INVALID_NAME},
    };
    // The cases run one after another on the same tree and rely on none of them changing it; the
    // checks below confirm that contents are intact and no partial target appeared. The copy into
    // "/ext/Tree/sub/in" differs in case from its source, so the subtree test has to ignore case
    // as well.
    for(const Case& c : cases) EXPECT_EQ(c.call(storage_, c.from, c.to), c.error) << c.what;
    EXPECT_EQ(read_file(storage_, "/ext/f.txt"), "file");
    EXPECT_EQ(read_file(storage_, "/ext/g.txt"), "other");
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/tree/sub/in"));

    // A whole tree, then moved to the other volume.
    ASSERT_EQ(storage_common_copy(storage_, "/ext/tree", "/ext/copy"), FSE_OK);
    EXPECT_EQ(read_file(storage_, "/ext/copy/sub/deep.txt"), "deep");
    EXPECT_EQ(read_file(storage_, "/ext/copy/top.txt"), "top");
    // The backup volume is the target of the move and refuses writes while it is locked.
    storage_backup_set_readonly(storage_, false);
    ASSERT_EQ(storage_common_rename(storage_, "/ext/copy", "/bkp/moved"), FSE_OK);
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/copy"));
    EXPECT_EQ(read_file(storage_, "/bkp/moved/sub/deep.txt"), "deep");

    // A file rename replaces the target.
    ASSERT_EQ(storage_common_rename(storage_, "/ext/f.txt", "/ext/g.txt"), FSE_OK);
    // The target held "other" before. Copy refuses an existing target with FSE_EXIST, whereas
    // renaming a file overwrites it.
    EXPECT_EQ(read_file(storage_, "/ext/g.txt"), "file");
    EXPECT_FALSE(storage_file_exists(storage_, "/ext/f.txt"));
}

TEST_F(StorageTest, RecursiveRemoveStopsAtAnEntryItCannotRemove) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/r"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/r/a"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/r/a/b"));
    ASSERT_TRUE(write_file(storage_, "/ext/r/a/b/held.txt", "x"));
    ASSERT_TRUE(write_file(storage_, "/ext/r/a/one.txt", "x"));
    ASSERT_TRUE(write_file(storage_, "/ext/r/two.txt", "x"));

    // The file is held by this same thread, so removing it fails at once instead of waiting for
    // the handle.
    File* held = open_file("/ext/r/a/b/held.txt", FSAM_READ);
    EXPECT_FALSE(storage_simply_remove_recursive(storage_, "/ext/r"));
    // The held file and its parent folder must survive. Nothing is checked about one.txt and
    // two.txt, since a failed recursive removal may already have taken other entries.
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/r/a/b/held.txt"));
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/r/a/b"));
    storage_file_free(held);

    EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/r"));
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/r"));
    EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/r")) << "nothing there is fine";
    EXPECT_TRUE(storage_simply_remove(storage_, "/ext/r"));
}

TEST_F(StorageTest, RecursiveRemoveRefusesAVolumeRootBeforeRemovingAnything) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/keep"));
    ASSERT_TRUE(write_file(storage_, "/ext/keep/a.txt", "x"));
    ASSERT_TRUE(write_file(storage_, "/ext/b.txt", "x"));
    // The spellings with extra slashes or other case must not slip past the check for a root. The
    // files tested below show that the refusal comes before any entry is deleted.
    for(const char* root : {"/ext", "/ext/", "/EXT//", "/bkp"}) {
        EXPECT_FALSE(storage_simply_remove_recursive(storage_, root)) << root;
    }
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/keep/a.txt"));
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/b.txt"));
}

TEST_F(StorageTest, NextFreeFileName) {
    ASSERT_TRUE(write_file(storage_, "/ext/log.txt", ""));
    ASSERT_TRUE(write_file(storage_, "/ext/log1.txt", ""));
    KivoString* name = kivo_string_alloc();
    // The result is a name without the extension: log.txt and log1.txt exist, so the first free
    // one is "log2".
    storage_get_next_filename(storage_, "/ext", "log", ".txt", name, 255);
    EXPECT_STREQ(kivo_string_get_cstr(name), "log2");
    storage_get_next_filename(storage_, "/ext", "new", ".txt", name, 255);
    EXPECT_STREQ(kivo_string_get_cstr(name), "new");
    // "log2" needs four characters and the limit is three, so the bare name comes back although
    // log.txt exists. A caller cannot take the result as free when the limit is this tight.
    storage_get_next_filename(storage_, "/ext", "log", ".txt", name, 3);
    EXPECT_STREQ(kivo_string_get_cstr(name), "log") << "no room for a number";
    kivo_string_free(name);
}

TEST_F(StorageTest, FormatInfoAndMount) {
    ASSERT_TRUE(write_file(storage_, "/ext/gone.txt", "x"));
    EXPECT_EQ(storage_sd_format(storage_, "/ext"), FSE_OK);
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/gone.txt"));
    SDInfo info;
    ASSERT_EQ(storage_sd_info(storage_, "/ext", &info), FSE_OK);
    // FAT for this size: its labels are upper case.
    EXPECT_STREQ(info.label, "ORVAN SD");
    EXPECT_EQ(info.sector_size, 512);
    // The size is in KiB, so the bound is 700 MiB.
    EXPECT_GT(info.kb_total, 700u * 1024);
    EXPECT_LE(info.kb_free, info.kb_total);
    EXPECT_STREQ(sd_api_get_fs_type_text(info.fs_type), "FAT16");

    EXPECT_EQ(storage_sd_unmount(storage_, "/ext"), FSE_OK);
    EXPECT_EQ(storage_sd_status(storage_, "/ext"), FSE_NOT_READY);
    EXPECT_EQ(storage_common_stat(storage_, "/ext/x", nullptr), FSE_NOT_READY);
    EXPECT_EQ(storage_sd_mount(storage_, "/ext"), FSE_NOT_READY) << "an unmounted volume stays so";
}

TEST_F(StorageTest, PosixShim) {
    ASSERT_TRUE(write_file(storage_, "/ext/posix.bin", "0123456789"));
    int fd = _open("/ext/posix.bin", STORAGE_POSIX_O_RDONLY, 0);
    ASSERT_EQ(fd, 0);
    // A second read-only descriptor shares the file and takes number 1, which it keeps when number
    // 0 is closed and handed out again.
    int second = _open("/ext/posix.bin", STORAGE_POSIX_O_RDONLY, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_open("/ext/missing", STORAGE_POSIX_O_RDONLY, 0), -1);
    fd = _open("/ext/posix.bin", STORAGE_POSIX_O_RDONLY, 0);
    EXPECT_EQ(fd, 0) << "the lowest free number";

    // The C library's own struct stat: its glue calls _fstat with one.
    struct stat st;
    // Filling with 0xFF makes any checked field that _fstat leaves unset show up as a wrong value.
    memset(&st, 0xFF, sizeof(st));
    ASSERT_EQ(_fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Three bytes before the end of ten is position 7, so the read of eight below gets just "789".
    // The zeroed buffer provides the terminator.
    EXPECT_EQ(_lseek(fd, -3, STORAGE_POSIX_SEEK_END), 7);
    char buffer[8] = {};
    EXPECT_EQ(_read(fd, buffer, 8), 3);
    EXPECT_STREQ(buffer, "789");
    // From position 10 this would land at -10, before the start, and is refused.
    EXPECT_EQ(_lseek(fd, -20, STORAGE_POSIX_SEEK_CUR), -1);
    EXPECT_EQ(_isatty(fd), 0);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(_close(second), 0);
    EXPECT_EQ(_close(second), -1);

    fd = _open("/ext/posix.bin", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_APPEND, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(_write(fd, "ab", 2), 2);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(read_file(storage_, "/ext/posix.bin"), "0123456789ab");
    // Opening with the truncate flag alone empties the file; no write is needed.
    fd = _open("/ext/posix.bin", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_TRUNC, 0);
    EXPECT_EQ(_close(fd), 0);
    EXPECT_EQ(read_file(storage_, "/ext/posix.bin"), "");
    EXPECT_EQ(_open("/ext/posix.bin", STORAGE_POSIX_O_WRONLY | STORAGE_POSIX_O_CREAT | STORAGE_POSIX_O_EXCL, 0), -1);
}

/* A small main volume: 64 clusters of 4 KiB. */
class SmallCardTest : public StorageTest {
  protected:
    // Static because it builds the argument for the base constructor, before the object itself
    // exists.
    static FatfsHostConfig small_card() {
        FatfsHostConfig config = {};
        // Index 0 is the backup volume and index 1 the main one, which is the volume this test
        // fills.
        config.volume_bytes[0] = 2 * kMiB;
        config.volume_bytes[1] = 256 * 1024;
        return config;
    }
    SmallCardTest() : StorageTest(small_card()) {
    }
};

TEST_F(SmallCardTest, FullVolumeWritesAreReportedNotLost) {
    uint64_t total = 0;
    uint64_t free_space = 0;
    ASSERT_EQ(storage_common_fs_info(storage_, "/ext", &total, &free_space, nullptr), FSE_OK);
    EXPECT_EQ(total, 256u * 1024);

    // Every byte or failure.
    EXPECT_FALSE(write_file(storage_, "/ext/huge.bin", std::string(300 * 1024, 'h')));
    // Clears whatever part of the failed write was kept, so it takes no room from the next file.
    // It also succeeds when nothing is there.
    EXPECT_TRUE(storage_simply_remove(storage_, "/ext/huge.bin"));
    const std::string data(150 * 1024, 'f');
    EXPECT_TRUE(write_file(storage_, "/ext/fits.bin", data));

    // No room for a second copy: the rename must fail and keep the source.
    EXPECT_EQ(storage_common_rename(storage_, "/ext/fits.bin", "/ext/moved.bin"), FSE_DENIED);
    // Compared with == inside EXPECT_TRUE so that a failure does not print two strings of 150 KiB.
    EXPECT_TRUE(read_file(storage_, "/ext/fits.bin") == data);
}

/* A caller whose request is queued when the service is told to stop gets its
 * answer: the stop waits its turn behind it. */
TEST(StorageStopTest, ARequestQueuedBeforeTheStopIsAnswered) {
    StorageService service;
    ASSERT_TRUE(write_file(service.storage(), "/ext/a.txt", "abc"));
    KivoThreadId service_id = kivo_thread_get_id(service.thread());
    // A suspended service takes nothing from its queue, so the caller's request is still waiting
    // when the stop arrives. The file has to be written before this point, as that needs a running
    // service.
    kivo_thread_suspend(service_id);

    struct Call {
        Storage* storage;
        std::atomic<int> error{-1};
    } call{service.storage()};
    KivoThread* caller = kivo_thread_alloc_ex(
        "Caller",
        8192,
        [](void* context) -> int32_t {
            auto* c = static_cast<Call*>(context);
            c->error = storage_common_stat(c->storage, "/ext/a.txt", nullptr);
            return 0;
        },
        &call);
    kivo_thread_start(caller); // returns once it waits: its request is queued
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(caller)));

    bool answered = false;
    // The callback runs after the stop request is sent and before the join. Resuming there puts
    // the request and the stop in front of the service in that order, and without the resume the
    // join would never return.
    service.stop([&] {
        kivo_thread_resume(service_id);
        answered = kivo_test::wait_until([&] { return call.error.load() != -1; });
    });
    ASSERT_TRUE(answered) << "the queued request was dropped";
    EXPECT_EQ(call.error.load(), FSE_OK);
    kivo_thread_join(caller);
    kivo_thread_free(caller);
}

TEST(StorageStartTest, CardStatesAtStart) {
    struct Case {
        const char* name;
        FatfsHostConfig config;
        // Runs after the card is configured and before the service thread starts, so a fault or a
        // missing card is in place when the volumes are mounted.
        std::function<void()> before_start;
        FS_Error bkp;
        FS_Error ext;
        const char* log;
    };
    FatfsHostConfig big_backup = {};
    big_backup.volume_bytes[0] = 513 * kMiB;
    big_backup.volume_bytes[1] = 64 * kMiB;
    FatfsHostConfig edge_backup = {};
    // 512 bytes below the refused 513 MiB, and accepted: the two configurations enclose the size
    // limit.
    edge_backup.volume_bytes[0] = 513 * kMiB - 512;
    edge_backup.volume_bytes[1] = 64 * kMiB;
    // A backup that fails to mount leaves the main volume unavailable too, while a damaged main
    // volume leaves the backup usable. An empty log text means that the log is not checked.
    std::vector<Case> cases = {
        {"good card", {}, nullptr, FSE_OK, FSE_OK, ""},
        {"largest backup", edge_backup, nullptr, FSE_OK, FSE_OK, ""},
        {"old partition table",
         big_backup,
         nullptr,
         FSE_NOT_READY,
         FSE_NOT_READY,
         "Backup partition is too big, probably old partition table, size: 513MiB"},
        {"no card",
         {},
         [] { fatfs_host_set_card_inserted(false); },
         FSE_NOT_READY,
         FSE_NOT_READY,
         "Storage bsp init failed: -1"},
        {"unformatted backup",
         {},
         [] { fatfs_host_set_fault(0, FatfsHostFaultUnformatted); },
         FSE_NOT_READY,
         FSE_NOT_READY,
         "Backup mount failed: not ready"},
        {"damaged main volume",
         {},
         [] { fatfs_host_set_fault(1, FatfsHostFaultDamaged); },
         FSE_OK,
         FSE_NOT_READY,
         "External mount failed: not ready"},
    };
    for(const Case& c : cases) {
        // Created before the service so that messages from its start are captured.
        kivo_test::LogCapture log;
        StorageService service(c.config, {}, c.before_start);
        ASSERT_EQ(service.configured(), FR_OK) << c.name;
        EXPECT_EQ(storage_sd_status(service.storage(), "/bkp"), c.bkp) << c.name;
        EXPECT_EQ(storage_sd_status(service.storage(), "/ext"), c.ext) << c.name;
        if(c.ext != FSE_OK) {
            EXPECT_EQ(storage_common_mkdir(service.storage(), "/ext/x"), FSE_NOT_READY) << c.name;
        }
        if(*c.log) {
            EXPECT_NE(log.text().find(c.log), std::string::npos) << c.name << "\n" << log.text();
        }
    }
}

TEST(StorageStartTest, MakeFilesystemPartitionsAFreshCard) {
    FatfsHostConfig old_layout = {};
    old_layout.volume_bytes[0] = 600 * kMiB;
    old_layout.volume_bytes[1] = 400 * kMiB;
    fs::path root;
    {
        // Owns the temporary folder that the second service also uses, so it must outlive it;
        // being declared first, it is destroyed last.
        StorageService service(old_layout);
        ASSERT_EQ(storage_sd_status(service.storage(), "/bkp"), FSE_NOT_READY);
        EXPECT_EQ(storage_sd_make_filesystem(service.storage(), "/"), FSE_OK);
        // Next start, as after the reboot, on the same card.
        service.stop();
        FatfsHostConfig same = {};
        // Passing a root keeps the create flag unset, so the card left by the first service is
        // opened instead of a new one. Its backup then measures 256 MiB, no longer the 600 MiB of
        // the old layout.
        StorageService again(same, service.root());
        uint64_t total = 0;
        ASSERT_EQ(storage_common_fs_info(again.storage(), "/bkp", &total, nullptr, nullptr), FSE_OK);
        EXPECT_EQ(total, 256 * kMiB);
        EXPECT_EQ(storage_sd_status(again.storage(), "/ext"), FSE_OK);
        EXPECT_TRUE(write_file(again.storage(), "/ext/after.txt", "ok"));
    }
}

} // namespace

#include <kivo_hal.h>
#include <sim_board.h>

namespace {

TEST(StorageBoardTest, TheSimulatedBoardMakesACardOnFirstRunAndKeepsIt) {
    fs::path base = make_temp_dir("board");
    // The board configuration outlives this test, so the old folder is kept and put back at the
    // end.
    std::string saved = sim::board_config().state_dir;
    // Must be set before kivo_hal_init, which prepares the card in this folder.
    sim::board_config().state_dir = (base / "sdcard").string();
    kivo_hal_init();
    {
        StorageService service({}, base / "sdcard");
        EXPECT_EQ(storage_sd_status(service.storage(), "/bkp"), FSE_OK);
        EXPECT_EQ(storage_sd_status(service.storage(), "/ext"), FSE_OK);
        EXPECT_TRUE(write_file(service.storage(), "/ext/kept.txt", "kept"));
    }
    // The next boot finds the card as it was left.
    kivo_hal_init();
    {
        StorageService service({}, base / "sdcard");
        EXPECT_EQ(read_file(service.storage(), "/ext/kept.txt"), "kept");
    }
    EXPECT_EQ(host_read(base / "sdcard" / "ext" / "kept.txt"), "kept");
    sim::board_config().state_dir = saved;
    // A service that was given a root does not delete it, so the test removes the folder itself,
    // after both services have ended.
    fs::remove_all(base);
}

} // namespace
