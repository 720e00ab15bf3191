// The "storage" command, run as the shell runs it: in a thread of its own
// whose standard input and output are the test's.
#include "storage_test_env.h"

#include <storage/storage_cli.h>

#include <string>

using namespace storage_test;

namespace {

// The shell's two ends for one command: input is consumed from position onwards, and everything
// printed gathers in output.
struct Console {
    std::string input;
    size_t position = 0;
    std::string output;
};

void console_write(const char* data, size_t size, void* context) {
    static_cast<Console*>(context)->output.append(data, size);
}

// Never waits: it gives what is left, which may be less than asked for, and 0 once the input is
// used up.
size_t console_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    (void)timeout;
    Console* console = static_cast<Console*>(context);
    // position grows only by what was copied, so it never passes the end and the subtraction
    // cannot wrap.
    size_t count = std::min(size, console->input.size() - console->position);
    memcpy(buffer, console->input.data() + console->position, count);
    console->position += count;
    return count;
}

class StorageCliTest : public ::testing::Test {
  protected:
    // Runs one command line, given without the leading "storage", and returns all it printed. Each
    // call has a new thread and console, but the storage service stays, so files made by one call
    // are there for the next within a test.
    std::string run(const std::string& line, const std::string& input = "") {
        Console console;
        console.input = input;
        kivo_test::run_in_thread(
            [&] {
                // Set inside the new thread because the streams belong to the thread that runs the
                // command.
                kivo_thread_set_stdout_callback(console_write, &console);
                kivo_thread_set_stdin_callback(console_read, &console);
                KivoString* args = kivo_string_alloc_set_str(line.c_str());
                storage_command(nullptr, args, nullptr);
                kivo_string_free(args);
                // Must come before the callback is removed, or output still buffered would not
                // reach the console.
                kivo_thread_stdout_flush();
                kivo_thread_set_stdout_callback(nullptr, nullptr);
                return 0;
            },
            "storage",
            16384);
        return console.output;
    }

    // Declared before storage_, whose initialiser uses it.
    StorageService service_;
    Storage* storage_ = service_.storage();
};

TEST_F(StorageCliTest, UsageForUnknownCommandsAndMissingArguments) {
    // Besides the empty line and the unknown command, each line lacks its path, its second
    // argument or a numeric size.
    for(const char* line :
        {"", "list", "frobnicate /ext", "copy /ext/a", "read_chunks /ext/a", "write_chunk /ext/a x"}) {
        std::string out = run(line);
        EXPECT_NE(out.find("The path must start with /bkp or /ext"), std::string::npos) << line;
        EXPECT_NE(out.find("\tmkfs\t - create filesystem, path must be \"/\""), std::string::npos) << line;
    }
}

TEST_F(StorageCliTest, FileCommandsAndErrors) {
    EXPECT_EQ(run("mkdir \"/ext/my dir\""), "");
    // Only the first 11 bytes of the input are taken as data.
    EXPECT_EQ(run("write_chunk \"/ext/my dir/f.txt\" 11", "hello world and more"), "");
    EXPECT_EQ(read_file(storage_, "/ext/my dir/f.txt"), "hello world");
    // The LF of the command line's CR LF is not data; an LF further in is.
    EXPECT_EQ(run("write_chunk /ext/crlf.txt 6", "\nab\ncd\nrest"), "");
    // The count of 6 starts after the dropped LF: "ab", LF, "cd", LF.
    EXPECT_EQ(read_file(storage_, "/ext/crlf.txt"), "ab\ncd\n");
    EXPECT_EQ(run("remove /ext/crlf.txt"), "");
    // The \x03 byte ends the input, and what follows it is not written. The text is appended, so
    // the file grows from 11 to 13 bytes.
    EXPECT_EQ(run("write \"/ext/my dir/f.txt\"", "!?\x03ignored").substr(0, 4), "Type");
    EXPECT_EQ(read_file(storage_, "/ext/my dir/f.txt"), "hello world!?");

    EXPECT_EQ(run("read \"/ext/my dir/f.txt\""), "13 bytes\r\nhello world!?\r\n");
    // Chunks of 5, 5 and 3 bytes must join without a trace in the output.
    EXPECT_EQ(run("read_chunks \"/ext/my dir/f.txt\" 5"), "13 bytes\r\nhello world!?\r\n");
    EXPECT_EQ(run("stat \"/ext/my dir/f.txt\""), "file, 13 bytes\r\n");
    EXPECT_EQ(run("stat \"/ext/my dir\""), "directory\r\n");
    EXPECT_EQ(run("list \"/ext/my dir\""), "f.txt  13 bytes\r\n");
    EXPECT_EQ(run("md5 \"/ext/my dir/f.txt\""), "e3aa6a074c23ae3e1c67d0a4059b19e7\r\n");
    EXPECT_EQ(run("copy \"/ext/my dir/f.txt\" /ext/g.txt"), "");
    EXPECT_EQ(run("rename /ext/g.txt \"/ext/my dir/h.txt\""), "");
    EXPECT_EQ(run("tree /ext"), "/ext/my dir/\r\n/ext/my dir/f.txt  13 bytes\r\n/ext/my dir/h.txt  13 bytes\r\n");
    EXPECT_EQ(run("tree /").find("/ext/my dir/\r\n"), 0u) << "the empty backup volume first";

    EXPECT_EQ(run("read /ext/none"), "Storage error: file/dir not exist\r\n");
    // The directory still holds f.txt and h.txt, and remove does not take a filled one.
    EXPECT_EQ(run("remove \"/ext/my dir\""), "Storage error: access denied\r\n");
    EXPECT_EQ(run("mkdir /int/x"), "Storage error: invalid name/path\r\n");
    EXPECT_EQ(run("list /ext/empty"), "Storage error: file/dir not exist\r\n");
    EXPECT_EQ(run("mkdir /ext/empty"), "");
    EXPECT_EQ(run("list /ext/empty"), "(empty)\r\n");
    EXPECT_NE(run("info /ext").find("access: read-write"), std::string::npos);
}

TEST_F(StorageCliTest, FormattingAsksFirst) {
    ASSERT_TRUE(write_file(storage_, "/ext/keep.txt", "x"));
    // Any erasing would show in the next check, which finds the file still there.
    EXPECT_EQ(run("format /ext", "n"), "Erase everything on this volume (y/n)?\r\n");
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/keep.txt"));
    EXPECT_NE(run("format /bkp", "y").find("Storage error: access denied"), std::string::npos);
    EXPECT_NE(run("mkfs /ext", "y").find("Storage error: invalid name/path"), std::string::npos);
    // This shows only that the question was asked; the missing file below proves the erasing.
    EXPECT_NE(run("format /ext", "y").find("(y/n)?\r\n"), std::string::npos);
    EXPECT_FALSE(storage_file_exists(storage_, "/ext/keep.txt"));
}

} // namespace
