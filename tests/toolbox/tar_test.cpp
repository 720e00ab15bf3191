// Tar archives: the ustar header codec, unpacking archives that GNU tar made
// (plain, gzip, heatshrink), packing archives that GNU tar and bsdtar read
// back, damaged and hostile archives, and the "tar" command.
#include "codec_helpers.h"
#include "storage_test_env.h"

#include <cli_command.h>
#include <tar_cli.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/tar/ustar.h>

#include <cstdlib>
#include <map>
#include <string>

using namespace storage_test;
using codec_test::Bytes;

namespace {

/* Runs a host command; its exit status. */
int host(const std::string& command) {
    // On POSIX the value is a wait status, so callers compare it with 0 and nothing else.
    return std::system(command.c_str());
}

// Single quotes keep spaces and shell characters in a path literal. The path itself must not
// contain a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

/* Every regular file below `root` by relative path, with its content. */
std::map<std::string, std::string> host_tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for(const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        if(entry.path().filename() == ".order:") continue; // the simulated card's own bookkeeping
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder.
        if(entry.is_symlink()) {
            files[name] = "<link>";
        } else if(entry.is_directory()) {
            // Folders get an entry of their own, so a missing empty folder shows up in a
            // comparison.
            files[name] = "<dir>";
        } else {
            files[name] = host_read(entry.path());
        }
    }
    return files;
}

std::string long_name() {
    // 130 bytes in all: GNU tar's ustar format puts the folders into the prefix field.
    return std::string(60, 'd') + "/" + std::string(69, 'f');
}

/* A small tree with nested folders, a long name, an empty file and a binary one. */
void make_source_tree(const fs::path& root) {
    host_write(root / "readme.txt", "focus first\n");
    host_write(root / "empty.bin", "");
    std::string binary;
    // The product stays below 555 million and fits an int. 70000 bytes fill 136 tar blocks and 368
    // bytes of another, so the reader has to cross many blocks and then skip padding.
    for(int i = 0; i < 70000; i++) binary += static_cast<char>((i * 7919) >> 3);
    host_write(root / "themes" / "night" / "bg.bin", binary);
    host_write(root / long_name(), "long\n");
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

/* An archive block by block from our own header writer. */
struct ArchiveBuilder {
    std::string data;

    // Appends a header block, the body and zeros up to the next block boundary. A body of 4 bytes
    // gets 508 zeros; an empty one gets none.
    void entry(const char* name, char type, const std::string& body = {}) {
        UstarHeader header = {};
        strncpy(header.name, name, USTAR_NAME_MAX);
        header.size = body.size();
        header.mode = 0644;
        header.type = type;
        uint8_t block[USTAR_BLOCK_SIZE];
        // A name the header writer refuses fails the test here, so these archives are limited to
        // names that ustar can hold.
        EXPECT_TRUE(ustar_header_build(&header, block)) << name;
        data.append(reinterpret_cast<char*>(block), sizeof(block));
        data += body;
        data.append(ustar_padded_size(body.size()) - body.size(), '\0');
    }

    std::string finish() {
        // Two zero blocks mark the end of a tar archive. They go onto a copy, so more entries can
        // still be added to the builder afterwards.
        return data + std::string(2 * USTAR_BLOCK_SIZE, '\0');
    }
};

// Gives each test a simulated card and a temporary host folder. Tests write files through the host
// path of the card, and the code under test finds the same files under /ext.
class TarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_dir_ = make_temp_dir("tar_host");
    }
    void TearDown() override {
        fs::remove_all(host_dir_);
    }

    /* Unpacks a card archive into a card folder. */
    bool unpack(const char* archive_path, const char* destination, TarOpenMode mode = TarOpenModeReadAuto) {
        TarArchive* archive = tar_archive_alloc(card_.storage());
        // The steps stop at the first failure, so an archive that does not open leaves no
        // destination folder behind. The archive object is freed on both ways out.
        bool ok = tar_archive_open(archive, archive_path, mode) &&
                  storage_simply_mkdir(card_.storage(), destination) &&
                  tar_archive_unpack_to(archive, destination, nullptr);
        tar_archive_free(archive);
        return ok;
    }

    StorageService card_;
    fs::path host_dir_;
};

TEST(UstarTest, HeadersRoundTripAndDamageIsRefused) {
    struct Case {
        std::string name;
        bool fits;
    } cases[] = {
        {"a", true},
        {std::string(100, 'n'), true},
        {long_name(), true},                                      // prefix + name
        {std::string(155, 'p') + "/" + std::string(100, 'n'), true}, // both fields full
        {std::string(101, 'n'), false},                            // no "/" to split at
        {std::string(156, 'p') + "/n", false},                     // prefix too long
        {"", false},
    };
    // A ustar name has 100 bytes, and a prefix of up to 155 more can be split off at a "/". So 155
    // + 1 + 100 bytes still fit, while 101 bytes without a slash do not, nor does a prefix of 156.
    for(const Case& c : cases) {
        UstarHeader header = {};
        strncpy(header.name, c.name.c_str(), USTAR_NAME_MAX);
        // Nine octal digits, 110642547, so a lost or shifted digit in the size field would show.
        header.size = 0x1234567;
        header.mode = 0755;
        header.mtime = 1767225600;
        header.type = UstarTypeFile;
        uint8_t block[USTAR_BLOCK_SIZE];
        ASSERT_EQ(ustar_header_build(&header, block), c.fits) << c.name;
        // A refused header leaves no block to parse.
        if(!c.fits) continue;
        UstarHeader back;
        ASSERT_EQ(ustar_header_parse(block, &back), UstarStatusOk) << c.name;
        EXPECT_EQ(std::string(back.name), c.name);
        EXPECT_EQ(back.size, header.size);
        EXPECT_EQ(back.mode, header.mode);
        EXPECT_EQ(back.mtime, header.mtime);
        EXPECT_EQ(back.type, UstarTypeFile);
    }

    UstarHeader header = {};
    strcpy(header.name, "file");
    header.size = 10;
    header.type = UstarTypeFile;
    uint8_t good[USTAR_BLOCK_SIZE];
    ASSERT_TRUE(ustar_header_build(&header, good));
    UstarHeader out;

    uint8_t block[USTAR_BLOCK_SIZE];
    memcpy(block, good, sizeof(block));
    // The stored checksum still belongs to the old name, so the sum no longer matches.
    block[3] ^= 0x20; // a changed name byte
    EXPECT_EQ(ustar_header_parse(block, &out), UstarStatusBadChecksum);

    // A size that is not octal, with the checksum made to match: still refused.
    memcpy(block, good, sizeof(block));
    memcpy(block + 124, "0000000009x", 11);
    // The ustar checksum is taken with its own field, bytes 148 to 155, read as eight spaces. They
    // have to be in place before summing.
    memcpy(block + 148, "        ", 8);
    unsigned sum = 0;
    for(uint8_t b : block) sum += b;
    // Six digits are enough: 512 bytes of 255 add up to 130560, octal 377000. With the terminating
    // zero this writes seven bytes and leaves the eighth a space.
    snprintf(reinterpret_cast<char*>(block + 148), 8, "%06o", sum);
    EXPECT_EQ(ustar_header_parse(block, &out), UstarStatusBadField);

    memset(block, 0, sizeof(block));
    // A zero block is the end marker and gets its own status, although its checksum field does not
    // match its bytes.
    EXPECT_EQ(ustar_header_parse(block, &out), UstarStatusEnd);

    // Links and folders carry no data whatever their size field says.
    header.type = UstarTypeSymLink;
    // header.size is still 10 here. If it came back as such, a reader would skip a block of data
    // that is not there and miss the next header.
    ASSERT_TRUE(ustar_header_build(&header, block));
    ASSERT_EQ(ustar_header_parse(block, &out), UstarStatusOk);
    EXPECT_EQ(out.size, 0u);
}

TEST(UstarTest, NamesThatWouldLeaveTheDestination) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a/b/c.txt", true}, {"..a/b..", true},  {"a/.../b", true}, {"../x", false},
        {"a/../../x", false}, {"a/..", false},   {"/etc/passwd", false}, {"\\x", false},
        {"a\\..\\x", false},
    };
    // Dots count only when ".." is a whole path component, so "..a" and "..." pass. "a/.." is
    // refused although it climbs no higher than the destination, and a backslash separates
    // components just as "/" does.
    for(const Case& c : cases) EXPECT_EQ(ustar_name_is_safe(c.name), c.safe) << c.name;
}

TEST_F(TarTest, UnpacksWhatGnuTarMadeInEveryCompression) {
    fs::path source = host_dir_ / "source";
    make_source_tree(source);
    fs::create_directories(source / "links");
    // The link's target exists, so leaving the link out is due to its type and not to a dangling
    // target.
    fs::create_symlink("../readme.txt", source / "links" / "readme");
    fs::path plain = host_dir_ / "plain.tar";
    // Packing "." gives names that begin with "./". The unpacker has to cope with them, and the
    // log text checked below contains that form.
    ASSERT_EQ(host("tar --format=ustar -cf " + quoted(plain) + " -C " + quoted(source) + " ."), 0);
    Bytes archive = bytes_of(host_read(plain));

    struct Case {
        const char* name;
        Bytes data;
        TarOpenMode mode;
    } cases[] = {
        {"plain.tar", archive, TarOpenModeReadAuto},
        {"plain.tar", archive, TarOpenModeRead},
        {"bundle.tar.gz", codec_test::gzip(archive), TarOpenModeReadAuto},
        {"bundle.tar.gz", codec_test::gzip(archive), TarOpenModeReadGzip},
        {"gzip_named.tar", codec_test::gzip(archive), TarOpenModeReadAuto}, // told by content, not by name
        {"bundle.tar.hs", codec_test::heatshrink_file(archive, 11, 4), TarOpenModeReadAuto},
        {"bundle.tar.hs", codec_test::heatshrink_file(archive, 11, 4), TarOpenModeReadHeatshrink},
    };
    // The folder "links" stays in the expected tree; just the link inside it is taken out.
    std::map<std::string, std::string> expected = host_tree(source);
    expected.erase("links/readme"); // symbolic links are skipped
    int run = 0;
    for(const Case& c : cases) {
        host_write(card_.ext() / c.name, text_of(c.data));
        // Each case unpacks into a folder of its own, so files from an earlier case cannot stand
        // in for missing ones.
        std::string destination = "/ext/out" + std::to_string(run++);
        // Created anew for each case, so the message about the link has to come from this
        // unpacking.
        kivo_test::LogCapture log;
        ASSERT_TRUE(unpack(("/ext/" + std::string(c.name)).c_str(), destination.c_str(), c.mode)) << c.name;
        // The leading "/" is cut off because joining an absolute path with "/" would replace the
        // card's root instead of extending it.
        std::map<std::string, std::string> got = host_tree(card_.root() / destination.substr(1));
        // One pass finds missing or changed entries, the other finds extra ones. Testing count
        // first keeps got[name] from adding an empty entry.
        for(const auto& [name, content] : expected) EXPECT_TRUE(got.count(name) && got[name] == content) << c.name << ": " << name;
        for(const auto& [name, content] : got) EXPECT_TRUE(expected.count(name)) << c.name << ": extra " << name;
        EXPECT_NE(log.text().find("not extracting unsupported type \"./links/readme\""), std::string::npos) << c.name;
    }
}

TEST_F(TarTest, PackedFoldersReadBackWithGnuTarAndBsdtar) {
    fs::path source = card_.ext() / "apps_assets";
    make_source_tree(source);
    TarArchive* archive = tar_archive_alloc(card_.storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/backup.tar", TarOpenModeWrite));
    // The top folder gets its own entry; the next call then packs the source's contents under that
    // name.
    ASSERT_TRUE(tar_archive_dir_add_element(archive, "assets"));
    ASSERT_TRUE(tar_archive_add_dir(archive, "/ext/apps_assets", "assets"));
    // Finalizing comes before the archive is freed and is checked, so an error while finishing the
    // file fails the test here and not later in a reader.
    ASSERT_TRUE(tar_archive_finalize(archive));
    tar_archive_free(archive);

    std::map<std::string, std::string> expected;
    // host_tree lists paths relative to the source, so they are moved under "assets" to match the
    // names in the archive.
    for(const auto& [name, content] : host_tree(source)) expected["assets/" + name] = content;
    expected["assets"] = "<dir>";
    for(const char* reader : {"tar -xf", "bsdtar -xf"}) {
        // The reader's first letter keeps the outputs apart: out_t for tar and out_b for bsdtar.
        // Another reader would need a different first letter.
        fs::path out = host_dir_ / (std::string("out_") + reader[0]);
        fs::create_directories(out);
        ASSERT_EQ(host(std::string(reader) + " " + quoted(card_.ext() / "backup.tar") + " -C " + quoted(out)), 0)
            << reader;
        std::map<std::string, std::string> got = host_tree(out);
        got["assets"] = "<dir>";
        // Compared as a truth value, so a mismatch prints the reader's name and not both trees
        // with their 70000 bytes of binary.
        EXPECT_TRUE(got == expected) << reader;
    }
    // And our own reader takes it back.
    ASSERT_TRUE(unpack("/ext/backup.tar", "/ext/restored"));
    EXPECT_EQ(host_read(card_.ext() / "restored" / "assets" / long_name()), "long\n");
}

TEST_F(TarTest, DamagedAndHostileArchivesStopWithoutWritingOutside) {
    ArchiveBuilder good;
    good.entry("ok.txt", UstarTypeFile, "fine");
    std::string ok = good.finish();

    // A harmless entry comes first, so the bad name is met in the middle of unpacking, when one
    // file has already been handled.
    auto hostile = [](const char* name) {
        ArchiveBuilder b;
        b.entry("first.txt", UstarTypeFile, "first");
        b.entry(name, UstarTypeFile, "evil");
        return b.finish();
    };
    std::string bad_checksum = ok;
    // Byte 10 lies in the name field behind "ok.txt". It changes the header's sum while the stored
    // checksum stays.
    bad_checksum[10] = 'X';
    // The header is whole and announces 4 bytes, but just 2 follow.
    std::string truncated = ok.substr(0, USTAR_BLOCK_SIZE + 2); // cut inside the data
    Bytes gz = codec_test::gzip(bytes_of(ok));
    std::string gzip_cut = text_of(Bytes(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2)));

    struct Case {
        const char* label;
        std::string data;
    } cases[] = {
        {"traversal", hostile("../evil.txt")},
        {"deep traversal", hostile("sub/../../evil.txt")},
        {"absolute", hostile("/ext/evil.txt")},
        {"bad checksum", bad_checksum},
        {"truncated", truncated},
        {"gzip cut short", gzip_cut},
    };
    for(const Case& c : cases) {
        host_write(card_.ext() / "in" / "archive.tar", c.data);
        // Removes what the previous case unpacked, so each one starts without a destination
        // folder.
        fs::remove_all(card_.ext() / "out");
        EXPECT_FALSE(unpack("/ext/in/archive.tar", "/ext/out")) << c.label;
        // From /ext/out, both relative names and the absolute one lead to /ext/evil.txt, so this
        // one path covers all three.
        EXPECT_FALSE(fs::exists(card_.ext() / "evil.txt")) << c.label;
        EXPECT_FALSE(fs::exists(card_.ext() / "in" / "evil.txt")) << c.label;
    }
    // A ".." hidden in the prefix field is caught after the fields are joined.
    std::string prefixed = ok;
    // The prefix field starts at byte 345. Joined with the name it gives "../ok.txt", while the
    // name field alone looks harmless.
    memcpy(&prefixed[345], "..", 2);
    unsigned sum = 0;
    memcpy(&prefixed[148], "        ", 8);
    for(int i = 0; i < USTAR_BLOCK_SIZE; i++) sum += static_cast<uint8_t>(prefixed[i]);
    // The checksum is made to match again; otherwise the archive would be refused for that and the
    // joined name would never be judged.
    snprintf(&prefixed[148], 8, "%06o", sum);
    host_write(card_.ext() / "in" / "archive.tar", prefixed);
    // Unpacking one level deeper makes "../ok.txt" point to /ext/out/ok.txt, the path checked
    // next.
    EXPECT_FALSE(unpack("/ext/in/archive.tar", "/ext/out/inner"));
    EXPECT_FALSE(fs::exists(card_.ext() / "out" / "ok.txt"));

    // Anything that is not a tar archive at all is read as one, with a warning, and fails.
    host_write(card_.ext() / "in" / "archive.tar", std::string(2000, 'z'));
    kivo_test::LogCapture log;
    EXPECT_FALSE(unpack("/ext/in/archive.tar", "/ext/out"));
    EXPECT_NE(log.text().find("File format cannot be recognized, assuming TAR"), std::string::npos);
}

TEST_F(TarTest, FilterCallbackAndNameConverter) {
    ArchiveBuilder b;
    b.entry("keep.txt", UstarTypeFile, "keep");
    b.entry("skip.txt", UstarTypeFile, "skip");
    b.entry("dir", UstarTypeDirectory);
    b.entry("dir/inner.txt", UstarTypeFile, "inner");
    host_write(card_.ext() / "f.tar", b.finish());

    TarArchive* archive = tar_archive_alloc(card_.storage());
    ASSERT_TRUE(tar_archive_open(archive, "/ext/f.tar", TarOpenModeRead));
    // Returning false leaves an entry out and unpacking goes on; it does not count as an error.
    tar_archive_set_file_callback(
        archive, [](const char* name, bool, void*) { return strcmp(name, "skip.txt") != 0; }, nullptr);
    ASSERT_TRUE(storage_simply_mkdir(card_.storage(), "/ext/f"));
    kivo_test::LogCapture log;
    // The converter changes the name in place after the filter has seen it: the filter compares
    // with "skip.txt", not "skip.txt.new". It gets the whole path, so "dir/inner.txt" becomes
    // "dir/inner.txt.new" and the file stays in its folder.
    ASSERT_TRUE(tar_archive_unpack_to(archive, "/ext/f", [](KivoString* name) {
        kivo_string_cat_str(name, ".new");
        return true;
    }));
    tar_archive_free(archive);
    EXPECT_NE(log.text().find("filter: skipping entry \"skip.txt\""), std::string::npos);
    EXPECT_EQ(host_read(card_.ext() / "f" / "keep.txt.new"), "keep");
    EXPECT_EQ(host_read(card_.ext() / "f" / "dir" / "inner.txt.new"), "inner");
    EXPECT_FALSE(fs::exists(card_.ext() / "f" / "skip.txt.new"));
}

TEST_F(TarTest, Command) {
    host_write(card_.ext() / "src" / "a.txt", "alpha");
    host_write(card_.ext() / "src" / "sub" / "b.txt", "beta");
    // The pieces in expected must appear in this order, with other output allowed between them,
    // such as the measured time.
    struct Case {
        const char* args;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"Usage:\r\ntar <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n",
              "\tc - Compress directory to tar archive, <path> is the destination path, <args> is the source "
              "directory\r\n",
              "\tx - Extract files from tar archive"}},
        {"z /ext/a.tar /ext/src", {"Usage:"}},
        {"c /ext/a.tar", {"Usage:"}},
        {"c /tmp/a.tar /ext/src",
         {"Error: Destination path must start with /ext or /bkp: /tmp/a.tar\r\n",
          "Example: tar c /ext/backup.tar /ext/mydir\r\n", "RET: 1\r\n"}},
        {"x /ext/a.tar /tmp/out", {"Error: Source path must start with /ext or /bkp: /tmp/out\r\n", "RET: 1"}},
        {"c /ext/none.tar /ext/missing", {"Error: Destination directory does not exist: /ext/missing\r\n", "RET: 1"}},
        {"c \"/ext/my archive.tar\" /ext/src",
         {"Compressing directory /ext/src to /ext/my archive.tar\r\n", "Compression \033[32msuccess\033[0m in ",
          "RET: 0\r\n"}},
        {"x \"/ext/my archive.tar\" /ext/deep/out",
         {"Extracting archive /ext/my archive.tar to /ext/deep/out\r\n", "Decompression \033[32msuccess", "RET: 0"}},
        {"x /ext/src/a.txt /ext/bad", {"Decompression \033[31mfailed\033[0m in ", "RET: 1"}},
    };
    // The cases depend on their order: the "x" case with the quoted path unpacks the archive that
    // the "c" case before it made. The quotes keep a path with a space one argument.
    for(const Case& c : cases) {
        std::string output = kivo_test::run_cli_command(tar_command, c.args);
        size_t at = 0;
        for(const std::string& part : c.expected) {
            size_t found = output.find(part, at);
            ASSERT_NE(found, std::string::npos) << c.args << " lacks [" << part << "] in:\n" << output;
            // The search goes on behind the piece just found, so one stretch of output cannot
            // satisfy two pieces.
            at = found + part.size();
        }
    }
    // A missing source folder must be noticed before the archive is created, or at least leave no
    // file behind.
    EXPECT_FALSE(fs::exists(card_.ext() / "none.tar"));
    // The files come from the packing and unpacking cases together, so the contents are checked as
    // well as the messages. The destination's parent folder did not exist before.
    EXPECT_EQ(host_read(card_.ext() / "deep" / "out" / "a.txt"), "alpha");
    EXPECT_EQ(host_read(card_.ext() / "deep" / "out" / "sub" / "b.txt"), "beta");
}

} // namespace
