// Semantics of the FatFs layer over host folders: what the firmware's storage
// code relies on, checked against FatFs's documented behaviour.
#include <diskio.h>
#include <fatfs_host.h>
#include <ff.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kVolumeBytes = 1024 * 1024;  // 256 clusters of 4 KiB

// Returns the first failure among open, write and close. The file is closed even when the write
// fails, so that no lock is left for the next step of a test.
FRESULT put(const char* path, const std::string& data, BYTE mode = FA_CREATE_ALWAYS | FA_WRITE) {
    FIL file;
    FRESULT res = f_open(&file, path, mode);
    if (res != FR_OK) return res;
    UINT written = 0;
    res = f_write(&file, data.data(), static_cast<UINT>(data.size()), &written);
    FRESULT closed = f_close(&file);
    // A full volume is reported as FR_OK with a smaller count, so a short write has to be turned
    // into an error here.
    if (res == FR_OK && written != data.size()) res = FR_DENIED;
    return res != FR_OK ? res : closed;
}

// Reads the whole file in one call, sized by f_size. If the open fails, the result is the code in
// angle brackets, such as <4> for FR_NO_FILE, so the caller's comparison fails with a readable
// value.
std::string get(const char* path) {
    FIL file;
    FRESULT res = f_open(&file, path, FA_READ);
    EXPECT_EQ(res, FR_OK) << path;
    if (res != FR_OK) return "<" + std::to_string(res) + ">";
    std::string data(static_cast<size_t>(f_size(&file)), '\0');
    UINT got = 0;
    EXPECT_EQ(f_read(&file, data.data(), static_cast<UINT>(data.size()), &got), FR_OK);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(f_close(&file), FR_OK);
    return data;
}

// Returns the entries in the order f_readdir gives them, unsorted, because several tests check
// that order. An empty name marks the end of the folder.
std::vector<std::string> names(const char* path) {
    std::vector<std::string> out;
    DIR dir;
    FRESULT res = f_opendir(&dir, path);
    EXPECT_EQ(res, FR_OK) << path;
    if (res != FR_OK) return out;
    FILINFO info;
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0]) out.emplace_back(info.fname);
    EXPECT_EQ(f_closedir(&dir), FR_OK);
    return out;
}

// Reads past the FatFs layer, straight from the host, so a test can tell what is really stored
// there.
std::string host_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void host_write(const fs::path& path, const std::string& data) {
    // The temporary stream is destroyed at the end of the statement, so the data is flushed and
    // the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << data;
}

// Gives each test its own temporary folder with a card in it. Volume 0: lives in the subfolder bkp
// and volume 1: in ext, so a test can act on the same entry through FatFs and on the host.
class FatfsHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "fatfs_host_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ / "sdcard";
        ASSERT_EQ(configure(), FR_OK);
        mount_all();
    }

    // The volumes are unmounted first because the FATFS objects they are registered with are
    // members of the fixture and go away with it.
    void TearDown() override {
        f_unmount("0:");
        f_unmount("1:");
        fs::remove_all(base_);
    }

    // The defaults describe the usual card: two equal volumes of kVolumeBytes, with folders
    // created when absent. Tests pass other values for a missing card or a small lock table.
    FRESULT configure(bool create = true, unsigned lock_limit = 0, uint64_t volume_bytes = kVolumeBytes) {
        FatfsHostConfig config = {};
        std::string root = root_.string();
        // The config holds only a pointer into the local string, so root has to stay alive until
        // fatfs_host_configure returns.
        config.root = root.c_str();
        config.volume_bytes[0] = volume_bytes;
        config.volume_bytes[1] = volume_bytes;
        config.create = create;
        config.lock_limit = lock_limit;
        return fatfs_host_configure(&config);
    }

    void mount_all() {
        // Option 1 mounts at once, so a bad volume fails here and not at the first access of a
        // test.
        ASSERT_EQ(f_mount(&fs_[0], "0:", 1), FR_OK);
        ASSERT_EQ(f_mount(&fs_[1], "1:", 1), FR_OK);
    }

    // A restart of the simulator: everything in memory is gone.
    void restart() {
        // The host folder is left as it is, so whatever is still there afterwards was read back
        // from the host.
        ASSERT_EQ(configure(), FR_OK);
        mount_all();
    }

    DWORD free_clusters(const char* drive) {
        DWORD clusters = 0;
        FATFS* fatfs = nullptr;
        EXPECT_EQ(f_getfree(drive, &clusters, &fatfs), FR_OK);
        return clusters;
    }

    // Host path of an entry on volume 0:, used to plant or inspect files without FatFs.
    fs::path bkp(const char* name = "") { return root_ / "bkp" / name; }

    fs::path base_;
    fs::path root_;
    FATFS fs_[2] = {};
};

// Each accepted name is created, looked up and removed again before the next case, so the cases do
// not depend on one another. Only dir and file.txt stay throughout, as targets for the paths that
// go through a folder or a file.
TEST_F(FatfsHostTest, NameRules) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(put("0:/file.txt", "x"), FR_OK);
    const std::string longest(255, 'n');
    std::string too_long_for_host;
    // In UTF-16 units this name is well within the 255 that FatFs allows, but its 256 bytes exceed
    // the usual host limit of 255 bytes for a name. It must be refused as invalid rather than fail
    // later on the host.
    for (int i = 0; i < 128; i++) too_long_for_host += "\xc3\xa9";  // 128 units, 256 bytes
    struct Case {
        std::string path;
        FRESULT result;
        std::string listed;  // name the entry gets
    } cases[] = {
        {"0:/plain.txt", FR_OK, "plain.txt"},
        {"0:/Mixed Case.TXT", FR_OK, "Mixed Case.TXT"},
        {"0:/trailing. . .", FR_OK, "trailing"},
        {"0:/ leading", FR_OK, " leading"},
        {"0:\\back\\..\\", FR_NO_PATH, ""},
        {"0:\\dir\\inner", FR_OK, "inner"},
        {"0://dir//double//", FR_OK, "double"},
        {"0:no_slash", FR_OK, "no_slash"},
        {"/no_drive", FR_OK, "no_drive"},
        {"0:/" + longest, FR_OK, longest},
        {"0:/" + longest + "n", FR_INVALID_NAME, ""},
        {"0:/" + longest + ".", FR_INVALID_NAME, ""},  // the limit applies before trailing dots go
        {"0:/\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9", FR_OK, "\xc3\x9cn\xc3\xaf" "c\xc3\xb8" "d\xc3\xa9"},
        {"0:/\xe0\x82\x80", FR_OK, "\xc2\x80"},  // an overlong form is taken and stored canonically
        {"0:/" + too_long_for_host, FR_INVALID_NAME, ""},
        {"0:/a*b", FR_INVALID_NAME, ""},
        {"0:/a:b", FR_INVALID_NAME, ""},
        {"0:/a<b", FR_INVALID_NAME, ""},
        {"0:/a>b", FR_INVALID_NAME, ""},
        {"0:/a|b", FR_INVALID_NAME, ""},
        {"0:/a\"b", FR_INVALID_NAME, ""},
        {"0:/a?b", FR_INVALID_NAME, ""},
        {"0:/a\x7f", FR_INVALID_NAME, ""},
        {"0:/a\tb", FR_INVALID_NAME, ""},
        {"0:/a\nb", FR_INVALID_NAME, ""},
        {"0:/\xff", FR_INVALID_NAME, ""},
        {"0:/\xc3", FR_INVALID_NAME, ""},
        {"0:/\xed\xa0\x80", FR_INVALID_NAME, ""},  // a surrogate
        {"0:/.", FR_INVALID_NAME, ""},
        {"0:/..", FR_INVALID_NAME, ""},
        {"0:/ . ", FR_INVALID_NAME, ""},
        {"0:/dir/../file.txt", FR_INVALID_NAME, ""},
        {"0:/missing/../x", FR_NO_PATH, ""},  // the missing folder is met before the bad name
        {"0:/file.txt/x", FR_NO_PATH, ""},
        {"0:/", FR_INVALID_NAME, ""},
        {"2:/x", FR_INVALID_DRIVE, ""},
        {"x:/a", FR_INVALID_DRIVE, ""},
        {"01:/a", FR_INVALID_DRIVE, ""},
        {"/a:b", FR_INVALID_DRIVE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // FA_CREATE_NEW makes a leftover entry or an unexpected match show up as FR_EXIST instead
        // of being overwritten.
        EXPECT_EQ(put(c.path.c_str(), "data", FA_CREATE_NEW | FA_WRITE), c.result);
        if (c.result != FR_OK) continue;
        FILINFO info;
        // The lookup uses the path as it was given, so "trailing. . ." has to find the entry
        // stored as "trailing".
        ASSERT_EQ(f_stat(c.path.c_str(), &info), FR_OK);
        EXPECT_EQ(info.fname, c.listed);
        EXPECT_EQ(info.fsize, 4u);
        EXPECT_EQ(f_unlink(c.path.c_str()), FR_OK);
    }
    // The refused names must not have left an entry behind either.
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"dir", "file.txt"}));
}

// Symbolic links could lead outside the volume, so they are treated as absent when looked up and
// as an obstacle when something is to be created under their name.
TEST_F(FatfsHostTest, NoPathLeavesTheVolume) {
    fs::path outside = base_ / "outside";
    fs::create_directories(outside);
    host_write(outside / "secret", "keep");
    fs::create_directory_symlink(outside, bkp("link"));
    fs::create_symlink(outside / "secret", bkp("flink"));
    host_write(bkp("bad:name"), "hidden");  // a name FatFs refuses
    ASSERT_EQ(put("0:/real", "r"), FR_OK);

    // Both links and the name with a colon are left out of the listing, which shows only the entry
    // FatFs itself could have made.
    EXPECT_EQ(names("0:/"), std::vector<std::string>{"real"});
    FIL file;
    DIR dir;
    FILINFO info;
    EXPECT_EQ(f_stat("0:/link", &info), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "0:/flink", FA_READ), FR_NO_FILE);
    // Here the link is a folder within the path, so the result is FR_NO_PATH and not FR_NO_FILE.
    // The upper case spelling must not get through either.
    EXPECT_EQ(f_open(&file, "0:/LINK/secret", FA_READ), FR_NO_PATH);
    EXPECT_EQ(f_opendir(&dir, "0:/link"), FR_NO_PATH);
    // Creating is refused although lookups say the name is absent: on the host it is taken, and
    // writing through the link would change the file outside.
    EXPECT_EQ(f_open(&file, "0:/flink", FA_CREATE_ALWAYS | FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_mkdir("0:/link"), FR_DENIED);
    EXPECT_EQ(f_rename("0:/real", "0:/flink"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/link"), FR_NO_FILE);
    EXPECT_EQ(f_open(&file, "0:/../outside/secret", FA_READ), FR_INVALID_NAME);
    // The target keeps its content and the link itself survives all the attempts above.
    EXPECT_EQ(host_read(outside / "secret"), "keep");
    EXPECT_TRUE(fs::is_symlink(bkp("link")));
}

// Lookups ignore case, while the entry keeps the spelling it was created with until a rename
// changes it.
TEST_F(FatfsHostTest, NamesMatchRegardlessOfCaseAndKeepTheirOwn) {
    ASSERT_EQ(put("0:/ReadMe.TXT", "first"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/Docs"), FR_OK);
    ASSERT_EQ(put("0:/\xc3\x84rger \xce\xa3", "umlaut"), FR_OK);  // "Ärger Σ"

    for (const char* path : {"0:/readme.txt", "0:/README.TXT", "0:/rEaDmE.tXt"}) {
        EXPECT_EQ(get(path), "first") << path;
    }
    // Case folding goes beyond ASCII: the Latin and the Greek letter both match their other case.
    EXPECT_EQ(get("0:/\xc3\xa4RGER \xcf\x83"), "umlaut");  // "äRGER σ"
    EXPECT_EQ(put("0:/README.txt", "x", FA_CREATE_NEW | FA_WRITE), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/readme.TXT"), FR_EXIST);
    EXPECT_EQ(f_mkdir("0:/DOCS"), FR_EXIST);
    // FA_OPEN_ALWAYS opens the existing file at position 0 without emptying it. "second" has six
    // letters and covers all five of "first"; a shorter text would leave a tail of the old one.
    EXPECT_EQ(put("0:/readme.txt", "second", FA_OPEN_ALWAYS | FA_WRITE), FR_OK);
    EXPECT_EQ(put("0:/DOCS/inner", "i"), FR_OK);

    FILINFO info;
    ASSERT_EQ(f_stat("0:/README.txt", &info), FR_OK);
    EXPECT_STREQ(info.fname, "ReadMe.TXT");
    EXPECT_EQ(get("0:/ReadMe.TXT"), "second");
    EXPECT_EQ(names("0:/docs"), std::vector<std::string>{"inner"});
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"ReadMe.TXT", "Docs", "\xc3\x84rger \xce\xa3"}));

    // A rename that only changes case takes the new spelling.
    ASSERT_EQ(f_rename("0:/readme.txt", "0:/README.TXT"), FR_OK);
    // The renamed entry also moves to the end of the listing, as if it had been newly created.
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"Docs", "\xc3\x84rger \xce\xa3", "README.TXT"}));
    EXPECT_EQ(host_read(bkp("README.TXT")), "second");
}

// The order is that of creation, not of names, and a removed entry leaves no slot to be reused.
TEST_F(FatfsHostTest, ListingKeepsCreationOrder) {
    ASSERT_EQ(put("0:/c", "c"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/A"), FR_OK);
    ASSERT_EQ(put("0:/b", "b"), FR_OK);
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"c", "A", "b"}));

    ASSERT_EQ(f_unlink("0:/A"), FR_OK);
    ASSERT_EQ(put("0:/a2", "a"), FR_OK);
    ASSERT_EQ(f_rename("0:/c", "0:/z"), FR_OK);
    // From c, A, b the removal leaves c, b. Then a2 is added at the end, and renaming c to z takes
    // it from the front and puts it last.
    const std::vector<std::string> expected{"b", "a2", "z"};
    EXPECT_EQ(names("0:/"), expected);

    // The order has to survive a restart, so it cannot live in memory alone.
    restart();
    EXPECT_EQ(names("0:/"), expected);

    // Entries copied in on the host follow, by name, and stay before newer ones.
    host_write(bkp("y_host"), "y");
    host_write(bkp("x_host"), "x");
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"b", "a2", "z", "x_host", "y_host"}));
    ASSERT_EQ(f_mkdir("0:/new"), FR_OK);
    restart();
    EXPECT_EQ(names("0:/"), (std::vector<std::string>{"b", "a2", "z", "x_host", "y_host", "new"}));

    // Moving into another folder appends there.
    ASSERT_EQ(put("0:/new/first", "1"), FR_OK);
    // The entry b is older than first and sorts before it, so its place at the end can only come
    // from the move.
    ASSERT_EQ(f_rename("0:/b", "0:/new/b"), FR_OK);
    EXPECT_EQ(names("0:/new"), (std::vector<std::string>{"first", "b"}));
}

TEST_F(FatfsHostTest, ListingWhileTheFolderChanges) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    for (const char* path : {"0:/d/1", "0:/d/2", "0:/d/3", "0:/d/4"}) ASSERT_EQ(put(path, "x"), FR_OK);

    // Removing each entry as it is listed (as a recursive removal does) misses none.
    DIR dir;
    FILINFO info;
    std::vector<std::string> seen;
    ASSERT_EQ(f_opendir(&dir, "0:/d"), FR_OK);
    while (f_readdir(&dir, &info) == FR_OK && info.fname[0]) {
        seen.emplace_back(info.fname);
        EXPECT_EQ(f_unlink(("0:/d/" + seen.back()).c_str()), FR_OK);
        // Made during the listing, it comes last (FatFs could put it in a freed slot instead).
        if (seen.size() == 2) {
            // The third entry is still to be read at this point, so the new file joins a listing
            // that is already under way.
            EXPECT_EQ(put("0:/d/late", "x"), FR_OK);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "late"}));
    // Passing a null info rewinds the listing. All five entries are gone by now, so the next read
    // reports the end at once.
    ASSERT_EQ(f_readdir(&dir, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&dir, &info), FR_OK);
    EXPECT_STREQ(info.fname, "");
    ASSERT_EQ(f_closedir(&dir), FR_OK);
    // This needs both steps before it: the folder must be empty, and its listing must be closed,
    // as an open one locks it.
    EXPECT_EQ(f_unlink("0:/d"), FR_OK);
}

TEST_F(FatfsHostTest, AppendAndSeek) {
    ASSERT_EQ(put("0:/log", "hello"), FR_OK);
    FIL file;
    UINT n = 0;
    // FA_OPEN_APPEND puts the position at the end on opening, here at 5, so the write extends
    // "hello" instead of replacing it.
    ASSERT_EQ(f_open(&file, "0:/log", FA_OPEN_APPEND | FA_WRITE), FR_OK);
    EXPECT_EQ(f_tell(&file), 5u);
    ASSERT_EQ(f_write(&file, " world", 6, &n), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(get("0:/log"), "hello world");

    // Reading: a seek past the end stops at the end.
    char buffer[8];
    ASSERT_EQ(f_open(&file, "0:/log", FA_READ), FR_OK);
    // The call returns FR_OK although it stops at 11 and not at 100, so a caller has to check
    // f_tell to notice.
    ASSERT_EQ(f_lseek(&file, 100), FR_OK);
    EXPECT_EQ(f_tell(&file), 11u);
    EXPECT_TRUE(f_eof(&file));
    EXPECT_EQ(f_read(&file, buffer, sizeof(buffer), &n), FR_OK);
    EXPECT_EQ(n, 0u);
    // Writing and truncating are refused by the mode the file was opened with, whatever the
    // position.
    EXPECT_EQ(f_write(&file, "x", 1, &n), FR_DENIED);
    EXPECT_EQ(f_truncate(&file), FR_DENIED);
    ASSERT_EQ(f_close(&file), FR_OK);

    // Writing: the file grows to the position, zero-filled here.
    ASSERT_EQ(f_open(&file, "0:/log", FA_WRITE), FR_OK);
    EXPECT_EQ(f_tell(&file), 0u);
    EXPECT_EQ(f_read(&file, buffer, 1, &n), FR_DENIED);
    // The seek alone grows the file from 11 to 20 bytes, before anything is written.
    ASSERT_EQ(f_lseek(&file, 20), FR_OK);
    EXPECT_EQ(f_tell(&file), 20u);
    EXPECT_EQ(f_size(&file), 20u);
    ASSERT_EQ(f_write(&file, "!", 1, &n), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    // 11 bytes of text, 9 zeros up to position 20 and the final mark make 21 bytes. The zeros are
    // built with a count because a C string literal would end at the first of them.
    EXPECT_EQ(get("0:/log"), std::string("hello world") + std::string(9, '\0') + "!");

    // Truncation cuts at the position.
    ASSERT_EQ(f_open(&file, "0:/log", FA_READ | FA_WRITE), FR_OK);
    // The size follows the position, so the seek to 5 decides what is kept.
    ASSERT_EQ(f_lseek(&file, 5), FR_OK);
    ASSERT_EQ(f_truncate(&file), FR_OK);
    EXPECT_EQ(f_size(&file), 5u);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(get("0:/log"), "hello");

    // Open modes: append without write only positions; create-always empties.
    ASSERT_EQ(f_open(&file, "0:/log", FA_OPEN_APPEND | FA_READ), FR_OK);
    EXPECT_EQ(f_tell(&file), 5u);
    ASSERT_EQ(f_close(&file), FR_OK);
    ASSERT_EQ(f_open(&file, "0:/log", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    EXPECT_EQ(f_size(&file), 0u);
    ASSERT_EQ(f_close(&file), FR_OK);
    // FA_WRITE alone does not create a file; FA_OPEN_ALWAYS on the next line does, and leaves it
    // empty.
    EXPECT_EQ(f_open(&file, "0:/absent", FA_READ | FA_WRITE), FR_NO_FILE);
    ASSERT_EQ(f_open(&file, "0:/absent", FA_OPEN_ALWAYS | FA_WRITE), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(get("0:/absent"), "");
}

TEST_F(FatfsHostTest, ErrorMapping) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(put("0:/dir/inner.txt", "i"), FR_OK);
    ASSERT_EQ(put("0:/file.txt", "f"), FR_OK);
    FIL file;
    DIR dir;
    FILINFO info;
    // The calls run while the array is initialised, in the order of its entries, and the loop
    // below only compares results. All of them are expected to fail, so the entries made above
    // stay in place for the later cases.
    struct Case {
        const char* what;
        FRESULT result;
        FRESULT expected;
    } cases[] = {
        {"open a directory", f_open(&file, "0:/dir", FA_READ), FR_NO_FILE},
        {"open a directory to write", f_open(&file, "0:/dir", FA_OPEN_ALWAYS | FA_WRITE), FR_DENIED},
        {"create over a directory", f_open(&file, "0:/dir", FA_CREATE_NEW | FA_WRITE), FR_DENIED},
        {"open a missing file", f_open(&file, "0:/missing", FA_READ), FR_NO_FILE},
        {"open below a missing folder", f_open(&file, "0:/missing/x", FA_OPEN_ALWAYS | FA_WRITE), FR_NO_PATH},
        {"opendir of a file", f_opendir(&dir, "0:/file.txt"), FR_NO_PATH},
        {"opendir of a missing folder", f_opendir(&dir, "0:/missing"), FR_NO_PATH},
        {"unlink a non-empty folder", f_unlink("0:/dir"), FR_DENIED},
        {"unlink a missing entry", f_unlink("0:/missing"), FR_NO_FILE},
        {"unlink the root", f_unlink("0:/"), FR_INVALID_NAME},
        {"mkdir of an existing folder", f_mkdir("0:/dir"), FR_EXIST},
        {"mkdir over a file", f_mkdir("0:/file.txt"), FR_EXIST},
        {"mkdir of the root", f_mkdir("0:/"), FR_EXIST},
        {"mkdir below a missing folder", f_mkdir("0:/missing/sub"), FR_NO_PATH},
        {"stat of the root", f_stat("0:/", &info), FR_INVALID_NAME},
        {"stat of a missing entry", f_stat("0:/dir/missing", &info), FR_NO_FILE},
        {"rename onto an existing entry", f_rename("0:/file.txt", "0:/DIR"), FR_EXIST},
        {"rename a missing entry", f_rename("0:/missing", "0:/x"), FR_NO_FILE},
        {"rename a folder into itself", f_rename("0:/dir", "0:/dir/sub"), FR_DENIED},
        {"rename the root", f_rename("0:/", "0:/x"), FR_INVALID_NAME},
        {"invalid drive", f_stat("3:/x", &info), FR_INVALID_DRIVE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

    // The drive of a new name is ignored: the entry stays on its volume.
    ASSERT_EQ(f_rename("0:/file.txt", "1:/moved.txt"), FR_OK);
    EXPECT_EQ(get("0:/moved.txt"), "f");
    EXPECT_EQ(f_stat("1:/moved.txt", &info), FR_NO_FILE);

    // The folder refused above as non-empty can be removed once its only entry is gone.
    ASSERT_EQ(f_unlink("0:/dir/inner.txt"), FR_OK);
    EXPECT_EQ(f_unlink("0:/dir"), FR_OK);

    // A read-only entry (host write permission off) cannot be written or removed.
    ASSERT_EQ(put("0:/ro", "r"), FR_OK);
    // The write permission is taken away on the host, and FatFs must show it as AM_RDO. Reading
    // stays possible.
    fs::permissions(bkp("ro"), fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_EQ(f_stat("0:/ro", &info), FR_OK);
    EXPECT_TRUE(info.fattrib & AM_RDO);
    EXPECT_EQ(f_open(&file, "0:/ro", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/ro"), FR_DENIED);
    EXPECT_EQ(get("0:/ro"), "r");

    f_unmount("1:");
    // Without a registered FATFS object the result is FR_NOT_ENABLED, unlike the FR_NOT_READY of a
    // missing card.
    EXPECT_EQ(f_stat("1:/x", &info), FR_NOT_ENABLED);
}

// A file may have one writer or several readers, never both. Open objects also block removing and
// renaming.
TEST_F(FatfsHostTest, SharingRules) {
    ASSERT_EQ(put("0:/f", "data"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    FIL writer, reader1, reader2;
    ASSERT_EQ(f_open(&writer, "0:/f", FA_WRITE), FR_OK);
    // The other spelling names the same file, so the lock must belong to the entry and not to the
    // path text.
    EXPECT_EQ(f_open(&reader1, "0:/F", FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(&reader1, "0:/f", FA_READ), FR_LOCKED);
    EXPECT_EQ(f_unlink("0:/f"), FR_LOCKED);
    EXPECT_EQ(f_rename("0:/f", "0:/g"), FR_LOCKED);
    ASSERT_EQ(f_close(&writer), FR_OK);

    ASSERT_EQ(f_open(&reader1, "0:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&reader2, "0:/f", FA_READ), FR_OK);
    EXPECT_EQ(f_open(&writer, "0:/f", FA_READ | FA_WRITE), FR_LOCKED);
    EXPECT_EQ(f_open(&writer, "0:/f", FA_OPEN_ALWAYS | FA_READ), FR_LOCKED);  // counts as writing in FatFs
    ASSERT_EQ(f_close(&reader1), FR_OK);
    // Closing one of two readers is not enough: the file is free for writing only when the last
    // one is closed.
    EXPECT_EQ(f_open(&writer, "0:/f", FA_WRITE), FR_LOCKED);
    ASSERT_EQ(f_close(&reader2), FR_OK);
    ASSERT_EQ(f_open(&writer, "0:/f", FA_WRITE), FR_OK);
    ASSERT_EQ(f_close(&writer), FR_OK);
    // The second close finds an object that is no longer valid, so closing twice is an error and
    // not a silent success.
    EXPECT_EQ(f_close(&writer), FR_INVALID_OBJECT);

    DIR dir;
    ASSERT_EQ(f_opendir(&dir, "0:/d"), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_LOCKED);
    ASSERT_EQ(f_closedir(&dir), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_OK);

    // The table of open objects is bounded; a further reader of an open file needs no entry.
    ASSERT_EQ(configure(true, 2), FR_OK);
    mount_all();
    ASSERT_EQ(put("0:/g", "g"), FR_OK);
    ASSERT_EQ(put("0:/h", "h"), FR_OK);
    FIL third;
    ASSERT_EQ(f_open(&reader1, "0:/f", FA_READ), FR_OK);
    ASSERT_EQ(f_open(&reader2, "0:/g", FA_READ), FR_OK);
    // The files f and g hold both entries, so a third file is refused, whether it exists or would
    // be created.
    EXPECT_EQ(f_open(&third, "0:/h", FA_READ), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_open(&third, "0:/new", FA_CREATE_NEW | FA_WRITE), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_opendir(&dir, "0:/"), FR_OK);  // a root directory takes no entry
    EXPECT_EQ(f_closedir(&dir), FR_OK);
    // Since f is already in the table, this second reader shares its entry and succeeds although
    // the table is full.
    ASSERT_EQ(f_open(&third, "0:/f", FA_READ), FR_OK);
    EXPECT_EQ(f_close(&third), FR_OK);
    EXPECT_EQ(f_close(&reader1), FR_OK);
    EXPECT_EQ(f_close(&reader2), FR_OK);
}

TEST_F(FatfsHostTest, CapacityAndShortWrites) {
    FATFS* fatfs = nullptr;
    DWORD free_count = 0;
    ASSERT_EQ(f_getfree("0:", &free_count, &fatfs), FR_OK);
    // f_getfree hands back the object that was registered by f_mount, not a copy.
    ASSERT_EQ(fatfs, &fs_[0]);
    EXPECT_EQ(fatfs->fs_type, FS_EXFAT);
    // The cluster size counts sectors: 8 of 512 bytes make 4 KiB.
    EXPECT_EQ(fatfs->csize, 8);
    EXPECT_EQ(fatfs->n_fatent - 2, 256u);  // 1 MiB in 4 KiB clusters
    EXPECT_EQ(free_count, 256u);

    // 10000 bytes need 3 clusters of 4096, as two hold only 8192. With one more for the folder,
    // 256 - 4 = 252 stay free.
    ASSERT_EQ(put("0:/small", std::string(10000, 's')), FR_OK);  // 3 clusters
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);                         // 1 cluster
    EXPECT_EQ(free_clusters("0:"), 252u);

    // A write that does not fit stops at the end of the last free cluster.
    const std::string big(2 * kVolumeBytes, 'b');
    FIL file;
    UINT written = 0;
    ASSERT_EQ(f_open(&file, "0:/big", FA_CREATE_NEW | FA_WRITE), FR_OK);
    // The first 100 bytes make the next write start inside a cluster, so the expected count must
    // subtract them from the 252 clusters.
    ASSERT_EQ(f_write(&file, big.data(), 100, &written), FR_OK);
    ASSERT_EQ(f_write(&file, big.data(), static_cast<UINT>(big.size()), &written), FR_OK);
    EXPECT_EQ(written, 252u * 4096 - 100);
    // On a full volume the result is still FR_OK with a count of 0, so callers must compare the
    // count and not rely on the code.
    EXPECT_EQ(f_write(&file, big.data(), 1, &written), FR_OK);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(free_clusters("0:"), 0u);
    EXPECT_EQ(fs::file_size(bkp("big")), 252u * 4096);
    // A folder needs a cluster of its own and cannot be made on a full volume.
    EXPECT_EQ(f_mkdir("0:/full"), FR_DENIED);
    EXPECT_EQ(free_clusters("1:"), 256u);  // the other volume counts on its own

    // A seek that would grow a file stops where the clusters end.
    ASSERT_EQ(f_open(&file, "0:/grow", FA_CREATE_NEW | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&file, 5000), FR_OK);
    // The seek reports success but the position has not moved, as no cluster was free to grow
    // into.
    EXPECT_EQ(f_tell(&file), 0u);
    ASSERT_EQ(f_close(&file), FR_OK);
    ASSERT_EQ(f_unlink("0:/big"), FR_OK);
    EXPECT_EQ(free_clusters("0:"), 252u);
    ASSERT_EQ(f_open(&file, "0:/grow", FA_WRITE), FR_OK);
    // Now 5000 bytes take 2 clusters. Cutting the file at 1000 gives one back, so 252 - 1 = 251
    // stay free.
    ASSERT_EQ(f_lseek(&file, 5000), FR_OK);
    EXPECT_EQ(f_size(&file), 5000u);
    ASSERT_EQ(f_lseek(&file, 1000), FR_OK);
    ASSERT_EQ(f_truncate(&file), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(free_clusters("0:"), 251u);

    // Usage is counted again from the folder at the next mount, host files included.
    host_write(bkp("dir/copied"), std::string(4097, 'c'));
    restart();
    EXPECT_EQ(free_clusters("0:"), 249u);
    // FA_CREATE_ALWAYS empties the file on opening and returns its 3 clusters, which gives 249 + 3
    // = 252.
    ASSERT_EQ(f_open(&file, "0:/small", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    ASSERT_EQ(f_close(&file), FR_OK);
    EXPECT_EQ(free_clusters("0:"), 252u);
}

TEST_F(FatfsHostTest, AbsentAndFreshCards) {
    FATFS fatfs = {};
    fs::path missing = root_;
    f_unmount("0:");
    f_unmount("1:");
    fs::remove_all(root_);
    // With create off, a root folder that does not exist stands for a slot without a card.
    ASSERT_EQ(configure(false), FR_OK);
    EXPECT_FALSE(fatfs_host_card_inserted());
    EXPECT_EQ(disk_status(0), STA_NOINIT | STA_NODISK);
    EXPECT_EQ(f_mount(&fatfs, "0:", 1), FR_NOT_READY);
    // The failed mount must not have created the folder as a side effect.
    EXPECT_FALSE(fs::exists(missing));

    // A fresh card has the firmware's layout: 256 MiB backup, the rest external.
    ASSERT_EQ(f_unmount("0:"), FR_OK);
    FatfsHostConfig config = {};
    std::string root = root_.string();
    config.root = root.c_str();
    // The volume sizes stay zero in this config, which selects the default layout instead of the
    // small volumes of the other tests.
    config.create = true;
    ASSERT_EQ(fatfs_host_configure(&config), FR_OK);
    EXPECT_TRUE(fatfs_host_card_inserted());
    mount_all();
    DWORD free_count = 0;
    FATFS* bkp_fs = nullptr;
    ASSERT_EQ(f_getfree("0:", &free_count, &bkp_fs), FR_OK);
    // Clusters times sectors per cluster times 512 gives the volume size in bytes; n_fatent counts
    // two more than there are clusters.
    EXPECT_EQ(uint64_t{bkp_fs->n_fatent - 2} * bkp_fs->csize * 512, 256u * 1024 * 1024);
    LBA_t sectors = 0;
    // The disk call reports the whole card, not only the first volume.
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    EXPECT_EQ(uint64_t{sectors} * 512, FATFS_HOST_DEFAULT_CARD_BYTES);
    EXPECT_EQ(names("0:/"), std::vector<std::string>{});
    EXPECT_EQ(names("1:/"), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_directory(root_ / "ext"));
}

TEST_F(FatfsHostTest, UnformattedAndDamagedVolumes) {
    ASSERT_EQ(put("1:/old", "old"), FR_OK);
    ASSERT_EQ(put("0:/keep", "keep"), FR_OK);
    FILINFO info;

    fatfs_host_set_fault(1, FatfsHostFaultUnformatted);
    EXPECT_EQ(f_mount(&fs_[1], "1:", 1), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_stat("1:/old", &info), FR_NO_FILESYSTEM);
    // The fault is set for one volume only, so the other one keeps working.
    EXPECT_EQ(f_stat("0:/keep", &info), FR_OK);
    BYTE work[FF_MAX_SS];
    // The work buffer must hold at least a sector; 16 bytes are refused before anything is
    // formatted.
    EXPECT_EQ(f_mkfs("1:", nullptr, work, 16), FR_NOT_ENOUGH_CORE);
    ASSERT_EQ(f_mkfs("1:", nullptr, work, sizeof(work)), FR_OK);
    // Formatting also ends the unformatted state: the volume can be listed again, and the old file
    // is gone.
    EXPECT_EQ(names("1:/"), std::vector<std::string>{});

    // A missing volume folder is a volume without file system.
    fs::remove_all(root_ / "ext");
    // Option 0 only registers the object and puts off the mount, so this succeeds and the missing
    // folder is noticed at the first access.
    ASSERT_EQ(f_mount(&fs_[1], "1:", 0), FR_OK);
    EXPECT_EQ(f_stat("1:/x", &info), FR_NO_FILESYSTEM);

    // A damaged volume fails every access; the error sticks to open files.
    FIL file;
    char c;
    UINT n = 0;
    ASSERT_EQ(f_open(&file, "0:/keep", FA_READ), FR_OK);
    fatfs_host_set_fault(0, FatfsHostFaultDamaged);
    EXPECT_EQ(f_read(&file, &c, 1, &n), FR_DISK_ERR);
    EXPECT_EQ(f_error(&file), FR_DISK_ERR);
    EXPECT_EQ(f_stat("0:/keep", &info), FR_DISK_ERR);
    EXPECT_EQ(f_mount(&fs_[0], "0:", 1), FR_DISK_ERR);
    EXPECT_EQ(f_mkfs("0:", nullptr, work, sizeof(work)), FR_DISK_ERR);
    // The fault changes only the answers, not the stored files, so the entry is found again once
    // it is cleared.
    fatfs_host_set_fault(0, FatfsHostFaultNone);
    EXPECT_EQ(f_stat("0:/keep", &info), FR_OK);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);  // the remount made it stale
}

TEST_F(FatfsHostTest, CardRemovedWhileRunning) {
    ASSERT_EQ(put("0:/f", "data"), FR_OK);
    FIL file;
    DIR dir;
    FILINFO info;
    char c;
    UINT n = 0;
    // The file is opened for writing so that it holds an exclusive lock when the card goes.
    ASSERT_EQ(f_open(&file, "0:/f", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_opendir(&dir, "0:/"), FR_OK);

    fatfs_host_set_card_inserted(false);
    // Objects that were open become invalid, while calls that take a path report that the drive is
    // not ready.
    EXPECT_EQ(f_read(&file, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&dir, &info), FR_INVALID_OBJECT);
    EXPECT_EQ(f_stat("0:/f", &info), FR_NOT_READY);
    EXPECT_EQ(f_getfree("1:", &n, nullptr), FR_NOT_READY);
    EXPECT_EQ(disk_status(0), STA_NOINIT | STA_NODISK);
    LBA_t sectors = 0;
    EXPECT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);

    // Back in: the volumes mount on next use; what was open stays invalid.
    fatfs_host_set_card_inserted(true);
    // No f_mount is needed here: the FATFS objects are still registered, and the path call mounts
    // the volume by itself.
    EXPECT_EQ(f_stat("0:/f", &info), FR_OK);
    EXPECT_EQ(f_read(&file, &c, 1, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    EXPECT_EQ(f_closedir(&dir), FR_INVALID_OBJECT);
    // The file was open for writing and its f_close failed, so this can succeed only if removing
    // the card released the lock.
    EXPECT_EQ(put("0:/f", "new"), FR_OK);  // no lock was left behind
}

TEST_F(FatfsHostTest, FormatAndLabels) {
    TCHAR label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_setlabel("0:Orvan SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "Orvan SD");
    EXPECT_NE(vsn, 0u);
    // A label may have 11 characters and this one has 12.
    EXPECT_EQ(f_setlabel("0:twelve chars"), FR_INVALID_NAME);
    EXPECT_EQ(f_setlabel("0:a*b"), FR_INVALID_NAME);
    // The label has to be read back from the host side, as a restart keeps nothing in memory.
    restart();
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "Orvan SD");

    // Formatting empties the volume, drops the label and invalidates what was open.
    ASSERT_EQ(put("0:/f", "x"), FR_OK);
    FIL file;
    ASSERT_EQ(f_open(&file, "0:/f", FA_READ), FR_OK);
    BYTE work[FF_MAX_SS];
    // Without options f_mkfs picks the type by size, so a volume that started as exFAT changes to
    // FAT12 here.
    ASSERT_EQ(f_mkfs("0:", nullptr, work, sizeof(work)), FR_OK);
    EXPECT_EQ(f_close(&file), FR_INVALID_OBJECT);
    EXPECT_EQ(names("0:/"), std::vector<std::string>{});
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
    EXPECT_EQ(fs_[0].fs_type, FS_FAT12);  // what FatFs picks for 1 MiB

    // FAT labels are upper case and refuse more characters.
    ASSERT_EQ(f_setlabel("0:Orvan SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "ORVAN SD");
    EXPECT_EQ(f_setlabel("0:a.b"), FR_INVALID_NAME);
    // Volume 1: is still mounted and empty: formatting volume 0: did not touch it.
    EXPECT_EQ(names("1:/"), std::vector<std::string>{});
}

TEST_F(FatfsHostTest, Partitioning) {
    ASSERT_EQ(put("0:/f", "x"), FR_OK);
    LBA_t sectors = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
    // The first volume starts after 63 sectors, and each 1 MiB volume takes 2048 sectors of 512
    // bytes, 4159 in all.
    EXPECT_EQ(sectors, 63u + 2 * 2048);

    // Half of the card, then the rest: both volumes change and lose their file system.
    const LBA_t table[] = {50, 100, 0};
    // Both volumes are on physical drive 0, so drive 1 does not exist for f_fdisk, although a
    // volume 1: does.
    EXPECT_EQ(f_fdisk(1, table, nullptr), FR_NOT_READY);
    ASSERT_EQ(f_fdisk(0, table, nullptr), FR_OK);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/f", &info), FR_NO_FILESYSTEM);
    EXPECT_EQ(f_stat("1:/f", &info), FR_NO_FILESYSTEM);
    BYTE work[FF_MAX_SS];
    MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
    EXPECT_EQ(f_mkfs("0:", &exfat, work, sizeof(work)), FR_MKFS_ABORTED);  // too small for exFAT
    ASSERT_EQ(f_mkfs("0:", nullptr, work, sizeof(work)), FR_OK);
    ASSERT_EQ(f_mkfs("1:", nullptr, work, sizeof(work)), FR_OK);
    EXPECT_EQ(names("0:/"), std::vector<std::string>{});
    // The division comes first and drops the remainder: 4159 / 100 is 41, times 50 gives 2050
    // sectors. The second volume gets 4159 - 63 - 2050 = 2046.
    const LBA_t first = (sectors / 100) * 50;
    EXPECT_EQ(fs_[0].volbase, 63u);
    EXPECT_EQ(fs_[0].volsize, first);
    EXPECT_EQ(names("1:/"), std::vector<std::string>{});
    EXPECT_EQ(fs_[1].volsize, sectors - 63 - first);

    // The table is the card's: a restart without sizes keeps it.
    FatfsHostConfig config = {};
    std::string root = root_.string();
    config.root = root.c_str();
    // Sizes of zero mean the default layout only for a fresh card; here the partitions made above
    // must win.
    ASSERT_EQ(fatfs_host_configure(&config), FR_OK);
    mount_all();
    EXPECT_EQ(fs_[0].volsize, first);

    // A single partition leaves volume 1 without one.
    const LBA_t one[] = {100, 0};
    ASSERT_EQ(f_fdisk(0, one, nullptr), FR_OK);
    // Volume 1: has no partition to format now, so f_mkfs gives up, and access by path finds no
    // file system.
    EXPECT_EQ(f_mkfs("1:", nullptr, work, sizeof(work)), FR_MKFS_ABORTED);
    EXPECT_EQ(f_stat("1:/x", &info), FR_NO_FILESYSTEM);
}

}  // namespace
