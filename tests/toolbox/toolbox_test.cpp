// Paths, directory walks, integer parsing, lookups, CRC and digests.
#include "storage_test_env.h"

#include <toolbox/crc32_calc.h>
#include <toolbox/dir_walk.h>
#include <toolbox/hash_calc.h>
#include <toolbox/path.h>
#include <toolbox/property.h>
#include <toolbox/strint.h>
#include <toolbox/value_index.h>

#include <string>
#include <vector>

using namespace storage_test;

namespace {

std::string str(const KivoString* s) {
    return kivo_string_get_cstr(s);
}

TEST(PathTest, TextHelpers) {
    KivoString* path = kivo_string_alloc();
    KivoString* out = kivo_string_alloc();

    // Blanks and line ends go from both sides, and the slashes that then stand at the end go too.
    kivo_string_set_str(path, " \t/ext/dir//\r\n");
    path_cleanup(path);
    EXPECT_EQ(str(path), "/ext/dir");

    // Only the last extension is cut, so "file.tar.gz" becomes "file.tar", and the dot in the
    // directory "a.d" does not count as one. Without a slash the dirname is the whole input. A
    // trailing slash means an empty filename, and the dirname is then "/ext", not "/ext/dir".
    struct Case {
        const char* path;
        const char* filename;
        const char* no_ext;
        const char* stem;
        const char* dirname;
    } cases[] = {
        {"/ext/a/file.tar.gz", "file.tar.gz", "file.tar", "file.tar", "/ext/a"},
        {"/ext/a.d/noext", "noext", "noext", "noext", "/ext/a.d"},
        {"name.txt", "name.txt", "name", "name", "name.txt"},
        {"/ext/dir/", "", "", "", "/ext"},
    };
    for(const Case& c : cases) {
        kivo_string_set_str(path, c.path);
        path_extract_filename(path, out, false);
        EXPECT_EQ(str(out), c.filename) << c.path;
        path_extract_filename(path, out, true);
        EXPECT_EQ(str(out), c.stem) << c.path;
        path_extract_filename_no_ext(c.path, out);
        EXPECT_EQ(str(out), c.no_ext) << c.path;
        path_extract_dirname(c.path, out);
        EXPECT_EQ(str(out), c.dirname) << c.path;
    }

    // Both sides carry stray blanks and slashes; the result has exactly one slash at the joint and
    // none at the end.
    kivo_string_set_str(path, "/ext/dir/ ");
    path_append(path, " /sub/file/ ");
    EXPECT_EQ(str(path), "/ext/dir/sub/file");
    path_concat("/ext", "x", out);
    EXPECT_EQ(str(out), "/ext/x");

    kivo_string_free(path);
    kivo_string_free(out);
}

TEST(StrintTest, ParsesStrictly) {
    // Base 0 picks the base from the prefix: "0x1F" is 31, "0b101" is 5, and a leading zero means
    // octal, so "017" is 1 * 8 + 7 = 15. The consumed count includes leading blanks, sign and
    // prefix: "  42 rest" uses 4 characters, two blanks and two digits. A lone "0" is a number,
    // while "0x" without digits is an absent one. Parsing stops quietly at the first character
    // that does not fit.
    struct Case {
        const char* text;
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t consumed;
    } unsigned_cases[] = {
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"  42 rest", 0, StrintParseNoError, 42, 4},
        {"+7", 10, StrintParseNoError, 7, 2},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"0", 8, StrintParseNoError, 0, 1},
        {"ff", 16, StrintParseNoError, 255, 2},
        {"0x10", 16, StrintParseNoError, 16, 4},
        {"0b1", 16, StrintParseNoError, 0xB1, 3}, // "0b" is no prefix in base 16
        {"0x10", 10, StrintParseNoError, 0, 1},   // nor "0x" in base 10
        {"012", 10, StrintParseNoError, 12, 3},
        {"4294967295", 0, StrintParseNoError, UINT32_MAX, 10},
        {"4294967296", 0, StrintParseOverflowError, 0, 0},
        {"-1", 0, StrintParseSignError, 0, 0},
        {"+-1", 0, StrintParseSignError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"zz", 10, StrintParseAbsentError, 0, 0},
    };
    for(const Case& c : unsigned_cases) {
        // A marker that no row expects as a result, so a parser that writes its output before it
        // fails is caught.
        uint32_t value = 0xDEAD;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << c.text;
        } else {
            EXPECT_EQ(value, 0xDEADu) << "untouched on error: " << c.text;
        }
    }

    // The negative range reaches one further than the positive: -2147483648 fits, 2147483648 does
    // not. The end pointer may be null. A sign stands before the prefix, so "-0x10" is -16, and a
    // second sign is an error.
    int32_t value = 0;
    EXPECT_EQ(strint_to_int32("-2147483648", nullptr, &value, 10), StrintParseNoError);
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(strint_to_int32("2147483648", nullptr, &value, 10), StrintParseOverflowError);
    EXPECT_EQ(strint_to_int32("-0x10", nullptr, &value, 0), StrintParseNoError);
    EXPECT_EQ(value, -16);
    EXPECT_EQ(strint_to_int32("--1", nullptr, &value, 0), StrintParseSignError);
}

TEST(ValueIndexTest, FirstMatchOrZero) {
    // The null entry is stepped over, and of the two "low" entries the first wins. A miss returns
    // 0, the same as a match on "off", so a caller cannot tell them apart and entry 0 has to be a
    // sensible default.
    const char* const values[] = {"off", nullptr, "low", "high", "low"};
    EXPECT_EQ(value_index_string("low", values, 5), 2u);
    EXPECT_EQ(value_index_string("high", values, 5), 3u);
    EXPECT_EQ(value_index_string("none", values, 5), 0u);
    EXPECT_EQ(value_index_string("off", values, 5), 0u);
}

TEST(PropertyTest, JoinsKeyAndFormatsValue) {
    struct Out {
        std::vector<std::string> lines;
    } out;
    PropertyValueContext ctx = {};
    // The key and value strings are working buffers that the caller allocates and frees;
    // property_value_out fills them anew on each call, so the second line shows no trace of the
    // first.
    ctx.key = kivo_string_alloc();
    ctx.value = kivo_string_alloc();
    ctx.sep = '_';
    ctx.context = &out;
    // A lambda without captures converts to the plain function pointer; the list it fills travels
    // through ctx.context. The "!" makes the last flag visible in the compared text.
    ctx.out = [](const char* key, const char* value, bool last, void* context) {
        static_cast<Out*>(context)->lines.push_back(std::string(key) + "=" + value + (last ? "!" : ""));
    };
    // The number after the format says how many key parts follow; the remaining arguments belong
    // to the format. Here "firmware" and "version" are joined by the separator, and 1 and 4 become
    // "1.4".
    property_value_out(&ctx, "%d.%d", 2, "firmware", "version", 1, 4);
    ctx.last = true;
    // Without a format, the argument after the key parts is taken as the finished value. A wrong
    // part count would shift the variable arguments unnoticed by the compiler.
    property_value_out(&ctx, nullptr, 1, "name", "Plumo");
    EXPECT_EQ(out.lines, (std::vector<std::string>{"firmware_version=1.4", "name=Plumo!"}));
    kivo_string_free(ctx.key);
    kivo_string_free(ctx.value);
}

TEST(Crc32Test, KnownVectors) {
    // 0xCBF43926 is the widely used check value of CRC-32 for these nine digits. The length is
    // passed explicitly, so the terminator is not included.
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    // Continuing over pieces gives the CRC of the whole.
    uint32_t crc = crc32_calc_buffer(0, "12345", 5);
    EXPECT_EQ(crc32_calc_buffer(crc, "6789", 4), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
}

class StorageToolsTest : public ::testing::Test {
  protected:
    StorageService service_;
    // Declared after service_, because its initialiser uses it.
    Storage* storage_ = service_.storage();
};

TEST_F(StorageToolsTest, FileDigests) {
    ASSERT_TRUE(write_file(storage_, "/ext/abc.txt", "abc"));
    std::string big(100000, '\0');
    // The period of 253 does not divide a block of 512 bytes: successive blocks start with 0, 6,
    // 12 and so on. A block read twice or left out would therefore change the digest.
    for(size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i % 253);
    ASSERT_TRUE(write_file(storage_, "/ext/big.bin", big));

    // One File object serves all digests in turn; each call opens the path itself and must leave
    // the object closed for the next.
    File* file = storage_file_alloc(storage_);
    KivoString* hex = kivo_string_alloc();
    FS_Error error = FSE_OK;
    EXPECT_TRUE(md5_string_calc_file(file, "/ext/abc.txt", hex, &error));
    EXPECT_EQ(str(hex), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(sha256_string_calc_file(file, "/ext/abc.txt", hex, &error));
    EXPECT_EQ(str(hex), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(storage_file_is_open(file));

    // Blocks of different sizes give the digest of the whole (host tools as oracle).
    host_write(service_.root() / "oracle.bin", big);
    std::string md5_cmd = "md5sum " + (service_.root() / "oracle.bin").string();
    std::string sha_cmd = "sha256sum " + (service_.root() / "oracle.bin").string();
    // The tools print the digest, a blank and the file name, so the text up to the first blank is
    // enough. If the command gives no output, the result is empty and the comparison fails instead
    // of passing by accident.
    auto first_word = [](const std::string& command) {
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[128] = {};
        if(pipe) {
            if(!fgets(buffer, sizeof(buffer), pipe)) buffer[0] = '\0';
            pclose(pipe);
        }
        std::string text(buffer);
        return text.substr(0, text.find(' '));
    };
    EXPECT_TRUE(md5_string_calc_file(file, "/ext/big.bin", hex, &error));
    EXPECT_EQ(str(hex), first_word(md5_cmd));
    EXPECT_TRUE(sha256_string_calc_file(file, "/ext/big.bin", hex, &error));
    EXPECT_EQ(str(hex), first_word(sha_cmd));

    // A missing file is reported in two ways: the return value is false and the error output holds
    // the reason.
    EXPECT_FALSE(md5_string_calc_file(file, "/ext/none", hex, &error));
    EXPECT_EQ(error, FSE_NOT_EXIST);

    // CRC of an open file from its start, with progress per block.
    ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
    // Moves away from the start on purpose: the CRC must still cover the whole file, so the
    // function has to rewind.
    storage_file_seek(file, 5000, true);
    std::vector<uint8_t> progress;
    uint32_t crc = crc32_calc_file(
        file,
        [](uint8_t percent, void* context) { static_cast<std::vector<uint8_t>*>(context)->push_back(percent); },
        &progress);
    EXPECT_EQ(crc, crc32_calc_buffer(0, big.data(), big.size()));
    // 100000 bytes hold 195 full blocks of 512, that is 99840 bytes, with 160 left over. The
    // callback is expected 195 times, and its last value is 99.84 cut to 99; a progress display
    // must not wait for 100.
    EXPECT_EQ(progress.size(), big.size() / 512);
    EXPECT_EQ(progress.back(), 99);
    storage_file_free(file);
    kivo_string_free(hex);
}

TEST_F(StorageToolsTest, DirWalk) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/w"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/w/a"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/w/a/b"));
    ASSERT_TRUE(write_file(storage_, "/ext/w/a/b/c.txt", "c"));
    ASSERT_TRUE(write_file(storage_, "/ext/w/a/d.txt", "dd"));
    ASSERT_TRUE(write_file(storage_, "/ext/w/e.txt", "eee"));

    // Writes each entry as one string, a directory with a trailing slash and a file with its size,
    // so a single comparison covers path, kind, size and order.
    auto walk = [&](bool recursive, DirWalkFilterCb filter) {
        std::vector<std::string> seen;
        DirWalk* dir_walk = dir_walk_alloc(storage_);
        dir_walk_set_recursive(dir_walk, recursive);
        dir_walk_set_filter_cb(dir_walk, filter, nullptr);
        KivoString* path = kivo_string_alloc();
        FileInfo info;
        EXPECT_TRUE(dir_walk_open(dir_walk, "/ext/w"));
        DirWalkResult result;
        while((result = dir_walk_read(dir_walk, path, &info)) == DirWalkOK) {
            seen.push_back(str(path) + (file_info_is_dir(&info) ? "/" : ":" + std::to_string(info.size)));
        }
        // The loop ends on any result other than DirWalkOK; this separates the regular end from an
        // error.
        EXPECT_EQ(result, DirWalkLast);
        dir_walk_close(dir_walk);
        dir_walk_free(dir_walk);
        kivo_string_free(path);
        return seen;
    };
    // The walk goes depth first: a directory is reported before its content, and "a" is finished
    // before "e.txt" follows.
    EXPECT_EQ(
        walk(true, nullptr),
        (std::vector<std::string>{
            "/ext/w/a/", "/ext/w/a/b/", "/ext/w/a/b/c.txt:1", "/ext/w/a/d.txt:2", "/ext/w/e.txt:3"}));
    // Without recursion the directory itself is still listed, only its content is not.
    EXPECT_EQ(walk(false, nullptr), (std::vector<std::string>{"/ext/w/a/", "/ext/w/e.txt:3"}));
    // Hidden directories are still walked into.
    EXPECT_EQ(
        walk(true, [](const char* name, FileInfo* info, void*) { return !file_info_is_dir(info) && name[0] != 'e'; }),
        (std::vector<std::string>{"/ext/w/a/b/c.txt:1", "/ext/w/a/d.txt:2"}));

    // After a failed open a read returns an error and not an empty listing, even with null
    // outputs. The walker is still closed and freed as usual.
    DirWalk* dir_walk = dir_walk_alloc(storage_);
    EXPECT_FALSE(dir_walk_open(dir_walk, "/ext/none"));
    EXPECT_EQ(dir_walk_read(dir_walk, nullptr, nullptr), DirWalkError);
    EXPECT_EQ(dir_walk_get_error(dir_walk), FSE_INVALID_PARAMETER);
    dir_walk_close(dir_walk);
    dir_walk_free(dir_walk);
}

TEST_F(StorageToolsTest, RecursiveCreateDir) {
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext/x/y/z"), FSE_OK);
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/x/y/z"));
    // Directories that already exist count as success, so callers may repeat the call without
    // checking first.
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext/x/y/z"), FSE_OK);
    EXPECT_EQ(path_recursive_create_dir(storage_, "/ext"), FSE_OK);
    // The path under /data depends on the calling app. Run as "clock", it ends up in
    // apps_data/clock on the card, which the next check confirms on the host side.
    EXPECT_EQ(
        run_as_app(
            "clock", [&] { return static_cast<int32_t>(path_recursive_create_dir(storage_, "/data/cache/img")); }),
        FSE_OK);
    EXPECT_TRUE(fs::is_directory(service_.ext() / "apps_data" / "clock" / "cache" / "img"));
    ASSERT_TRUE(write_file(storage_, "/ext/file", "x"));
    kivo_test::LogCapture log;
    EXPECT_NE(path_recursive_create_dir(storage_, "/ext/file/sub"), FSE_OK);
    // The message names the component that stopped the walk, the plain file, and not the full path
    // that was requested.
    EXPECT_NE(log.text().find("Failed to create directory: /ext/file"), std::string::npos);
}

} // namespace
