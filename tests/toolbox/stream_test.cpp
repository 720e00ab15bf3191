// File streams: seeking, copying, and insert/delete in place.
#include "storage_test_env.h"

#include <toolbox/stream/file_stream.h>

#include <string>

using namespace storage_test;

namespace {

class FileStreamTest : public ::testing::Test {
  protected:
    // The default argument lets TEST_F construct the fixture without arguments, while a derived
    // fixture can pass its own volume sizes.
    explicit FileStreamTest(FatfsHostConfig config = {}) : service_(config) {
    }

    // The file is written first because the stream opens existing files only. The caller frees the
    // stream.
    Stream* open_stream(const char* path, const std::string& content) {
        EXPECT_TRUE(write_file(storage_, path, content));
        Stream* stream = file_stream_alloc(storage_);
        EXPECT_TRUE(file_stream_open(stream, path, FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        return stream;
    }

    std::vector<std::string> ext_names() {
        std::vector<std::string> names;
        // Reads the host directory behind /ext directly, so files left behind by a stream
        // operation show up. Names with a colon are skipped. The iteration order is unspecified,
        // which does not matter to the callers here, as they expect a single name.
        for(const auto& entry : fs::directory_iterator(service_.ext())) {
            std::string name = entry.path().filename().string();
            if(name.find(':') == std::string::npos) names.push_back(name);
        }
        return names;
    }

    StorageService service_;
    // Must stay below service_: members are initialised in declaration order, and this one asks
    // the service for its storage.
    Storage* storage_ = service_.storage();
};

TEST_F(FileStreamTest, SeekClampsAndReports) {
    Stream* stream = open_stream("/ext/s.txt", "0123456789");
    // The cases build on each other, so their order matters. From 4, two forward gives 6; one
    // before the end is 9; twenty back from there would be -11, so the seek reports false and
    // stops at 0. Offset 11 likewise stops at the size, 10. An origin outside the three used above
    // fails and leaves the position at 0.
    struct Case {
        int32_t offset;
        StreamOffset origin;
        bool ok;
        size_t position;
    } cases[] = {
        {4, StreamOffsetFromStart, true, 4},
        {2, StreamOffsetFromCurrent, true, 6},
        {-1, StreamOffsetFromEnd, true, 9},
        {-20, StreamOffsetFromCurrent, false, 0},
        {11, StreamOffsetFromStart, false, 10},
        {0, StreamOffsetFromEnd, true, 10},
        {3, static_cast<StreamOffset>(3), false, 0},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(stream_seek(stream, c.offset, c.origin), c.ok) << c.offset << "/" << c.origin;
        EXPECT_EQ(stream_tell(stream), c.position) << c.offset << "/" << c.origin;
    }
    EXPECT_EQ(stream_size(stream), 10u);
    EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromEnd));
    EXPECT_TRUE(stream_eof(stream));
    stream_clean(stream);
    EXPECT_EQ(stream_size(stream), 0u);
    stream_free(stream);
}

TEST_F(FileStreamTest, CopyStopsAtTheEndOfTheSource) {
    std::string text(1300, '\0');
    for(size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
    Stream* from = open_stream("/ext/from.txt", text);
    Stream* to = open_stream("/ext/to.txt", "old content that is longer than nothing");
    // Leaves 300 of the 1300 bytes ahead, fewer than the 1000 requested next.
    EXPECT_TRUE(stream_seek(from, 1000, StreamOffsetFromStart));
    EXPECT_EQ(stream_copy(from, to, 1000), 300u) << "short read ends the copy";
    // Both streams have been moved by the partial copy, yet the full copy returns 1300 and the
    // target ends up equal to the source. It thus depends neither on the positions nor on what the
    // target held before.
    EXPECT_EQ(stream_copy_full(from, to), text.size());
    stream_free(from);
    stream_free(to);
    EXPECT_EQ(read_file(storage_, "/ext/to.txt"), text);
}

bool write_inserted(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    // The terminator is not written, and a short write makes the callback return false. An empty
    // string writes nothing and still succeeds.
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), strlen(text)) == strlen(text);
}

TEST_F(FileStreamTest, DeleteAndInsert) {
    // The first row keeps "012", drops "34", inserts "XYZ" and continues with "56789"; the
    // position ends behind the insertion, 3 + 3 = 6. Deleting 100 bytes at 8 removes just the two
    // that exist. The last row runs a callback that writes nothing, so only the '5' disappears.
    struct Case {
        size_t position;
        size_t delete_size;
        const char* insert;
        const char* result;
        size_t new_position;
    } cases[] = {
        {3, 2, "XYZ", "012XYZ56789", 6},
        {0, 0, "AB", "AB0123456789", 2},
        {10, 0, "END", "0123456789END", 13},
        {8, 100, nullptr, "01234567", 8},
        {5, 1, "", "012346789", 5},
    };
    for(const Case& c : cases) {
        Stream* stream = open_stream("/ext/d.txt", "0123456789");
        ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart));
        EXPECT_TRUE(file_stream_delete_and_insert(stream, c.delete_size, c.insert ? write_inserted : nullptr, c.insert))
            << c.result;
        EXPECT_EQ(stream_tell(stream), c.new_position) << c.result;
        // Freed before the content is read back, so the check sees what reached the file and not
        // the state of the stream.
        stream_free(stream);
        EXPECT_EQ(read_file(storage_, "/ext/d.txt"), c.result);
        EXPECT_EQ(ext_names(), std::vector<std::string>{"d.txt"}) << "the scratch file is gone";
    }

    // A refusing callback stops the operation; the file is as it was.
    Stream* stream = open_stream("/ext/d.txt", "0123456789");
    // Two bytes were to be deleted as well, so an unchanged file shows that the original is not
    // touched before the callback has agreed.
    EXPECT_FALSE(file_stream_delete_and_insert(
        stream, 2, [](Stream*, const void*) { return false; }, nullptr));
    stream_free(stream);
    EXPECT_EQ(read_file(storage_, "/ext/d.txt"), "0123456789");
    EXPECT_EQ(ext_names(), std::vector<std::string>{"d.txt"});
}

/* A main volume of 16 clusters of 4 KiB. */
class SmallStreamTest : public FileStreamTest {
  protected:
    static FatfsHostConfig small() {
        FatfsHostConfig config = {};
        config.volume_bytes[0] = 1024 * 1024;
        // 64 KiB divided by 4 KiB gives the 16 clusters.
        config.volume_bytes[1] = 64 * 1024;
        return config;
    }
    SmallStreamTest() : FileStreamTest(small()) {
    }
};

TEST_F(SmallStreamTest, AFailedWriteBackKeepsTheScratchCopy) {
    // 5 clusters of data; after the scratch copy (6 clusters) one is left for
    // a filler to take, so growing the file by a cluster fails half way.
    std::string data(5 * 4096 - 10, 'd');
    // 20470 bytes fill 5 clusters with 10 bytes to spare, so inserting 100 makes 20570 and needs a
    // sixth.
    Stream* stream = open_stream("/ext/grow.bin", data);
    uint64_t free_space = 0;
    ASSERT_EQ(storage_common_fs_info(storage_, "/ext", nullptr, &free_space, nullptr), FSE_OK);
    // The free space is measured with grow.bin already present. The filler leaves exactly 6
    // clusters, enough for the scratch copy but not for the extra cluster of the original.
    ASSERT_TRUE(write_file(storage_, "/ext/filler", std::string(free_space - 6 * 4096, 'f')));

    std::string insert(100, 'I');
    ASSERT_TRUE(stream_seek(stream, 100, StreamOffsetFromStart));
    // Must exist before the call whose message it is to catch.
    kivo_test::LogCapture log;
    EXPECT_FALSE(file_stream_delete_and_insert(stream, 0, write_inserted, insert.c_str()));
    stream_free(stream);

    // The kept copy holds the finished result, insertion included, so no data is lost although the
    // original could not be rewritten.
    std::string expected = data.substr(0, 100) + insert + data.substr(100);
    KivoString* scratch = kivo_string_alloc();
    storage_get_next_filename(storage_, "/ext", ".scratch", ".pad", scratch, 255);
    // The next free name is taken by the kept copy, which is found under the one before.
    std::string kept = "/ext/.scratch.pad";
    EXPECT_STREQ(kivo_string_get_cstr(scratch), ".scratch1");
    kivo_string_free(scratch);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of some 20 KB.
    EXPECT_TRUE(read_file(storage_, kept.c_str()) == expected);
    EXPECT_NE(log.text().find("Write back failed, content kept in /ext/.scratch.pad"), std::string::npos);
}

} // namespace
