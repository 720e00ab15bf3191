/* The Kermit sender against a scripted receiver: quoting, packet framing
 * and checks, the acknowledgement rules, the last zero-length read and its
 * end-of-file packet, the data field's cap, and a short Send-Init answer. */
#include <kivo_test.h>
#include <sl_updater/kermit.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Peer {
    std::string file;
    size_t offset = 0;
    std::vector<size_t> reads; // the sizes each read returned
    std::vector<std::string> sent;

    static size_t read(uint8_t* buffer, size_t size, void* context) {
        auto* self = static_cast<Peer*>(context);
        size_t n = std::min(size, self->file.size() - self->offset);
        memcpy(buffer, self->file.data() + self->offset, n);
        self->offset += n;
        self->reads.push_back(n);
        return n;
    }
    static size_t send(const uint8_t* data, size_t size, void* context) {
        static_cast<Peer*>(context)->sent.emplace_back(reinterpret_cast<const char*>(data), size);
        return size;
    }
};

/* A normal packet as the receiver sends it. */
std::string packet(uint8_t seq, char type, const std::string& data = "") {
    std::string p;
    p += static_cast<char>(KERMIT_MARK);
    p += static_cast<char>(kermit_tochar(data.size() + 3));
    p += static_cast<char>(kermit_tochar(seq));
    p += type;
    p += data;
    p += static_cast<char>(kermit_check(reinterpret_cast<const uint8_t*>(p.data()) + 1, p.size() - 1));
    p += '\r';
    return p;
}

/* The receiver's Send-Init answer with long packets of `max_ext` bytes. */
std::string init_ack(size_t max_ext, size_t size = KERMIT_INIT_DATA_SIZE) {
    std::string data = {static_cast<char>(kermit_tochar(94)), static_cast<char>(kermit_tochar(2)), ' ', '@', '-', '#',
                        'N', '1', ' ', static_cast<char>(kermit_tochar(2)), ' ',
                        static_cast<char>(kermit_tochar(max_ext / 95)), static_cast<char>(kermit_tochar(max_ext % 95))};
    return packet(0, 'Y', data.substr(0, size));
}

kermit_result_t feed(kermit_t* kermit, const std::string& bytes) {
    return kermit_receive(kermit, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

/* The data field of a sent long packet, and its declared length. */
std::string long_data(const std::string& p, size_t* declared) {
    *declared = kermit_unchar(p[4]) * 95 + kermit_unchar(p[5]) - 1;
    return p.substr(7, p.size() - 9);
}

class KermitTest : public ::testing::Test {
protected:
    void SetUp() override {
        kermit_io_t io = {Peer::read, Peer::send, &peer_};
        kermit_init(kermit_.get(), &io);
    }
    std::unique_ptr<kermit_t> kermit_ = std::make_unique<kermit_t>();
    Peer peer_;
};

TEST(KermitEncode, QuotesControlBytesDeleteAndTheQuoteItself) {
    struct Case {
        uint8_t in;
        std::string out;
    } cases[] = {
        {0x00, "\x23\x40"}, {0x1F, "\x23\x5F"}, {0x7F, "\x23\x3F"}, {0x80, "\x23\xC0"},
        {0x9F, "\x23\xDF"}, {0x23, "\x23\x23"}, {0x41, "A"},        {0xFF, "\xFF"},
        {0x20, " "},        {0xA0, "\xA0"},
    };
    for(const auto& c : cases) {
        uint8_t out[2];
        size_t n = kermit_encode(&c.in, 1, out, sizeof(out));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.out) << std::hex << int(c.in);
    }
    // A byte is never split: a quoted byte that does not fit is left for later.
    uint8_t two[] = {0x41, 0x00};
    uint8_t out[2];
    EXPECT_EQ(kermit_encode(two, 2, out, 2), 1u);
}

TEST_F(KermitTest, WholeTransferWithTheFinalZeroLengthReadAndItsEofPacket) {
    // A file of exactly two chunks at the default length.
    size_t chunk = (KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH - 1) / 2;
    for(size_t i = 0; i < 2 * chunk; i++) peer_.file += static_cast<char>(i * 37);
    ASSERT_TRUE(kermit_start(kermit_.get()));
    ASSERT_EQ(peer_.sent.size(), 1u);
    const std::string& s = peer_.sent[0];
    EXPECT_EQ(s[3], 'S');
    EXPECT_EQ(s.substr(4, 13), "~\" @-#N1 \" ~~");
    EXPECT_EQ(feed(kermit_.get(), init_ack(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH)), KERMIT_RESULT_CONTINUE);
    ASSERT_EQ(peer_.sent.size(), 2u);
    EXPECT_EQ(peer_.sent[1], packet(1, 'F', "FIRMWA.RPS"));

    std::string received;
    uint8_t seq = 1;
    while(kermit_->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA) {
        ASSERT_EQ(feed(kermit_.get(), packet(seq, 'Y')), KERMIT_RESULT_CONTINUE);
        seq++;
        const std::string& p = peer_.sent.back();
        if(p[3] != 'D') break;
        EXPECT_EQ(p[1], ' '); // a long packet
        EXPECT_EQ(p[6], static_cast<char>(kermit_check(reinterpret_cast<const uint8_t*>(p.data()) + 1, 5)));
        EXPECT_EQ(p[p.size() - 2], static_cast<char>(kermit_check(reinterpret_cast<const uint8_t*>(p.data()) + 1, p.size() - 3)));
        size_t declared = 0;
        std::string data = long_data(p, &declared);
        EXPECT_EQ(data.size(), declared);
        // Decode.
        for(size_t i = 0; i < data.size(); i++) {
            if(data[i] == '#') {
                i++;
                received += data[i] == '#' ? '#' : static_cast<char>(data[i] ^ 0x40);
            } else {
                received += data[i];
            }
        }
    }
    EXPECT_EQ(received, peer_.file);
    std::vector<size_t> reads = {chunk, chunk, 0};
    EXPECT_EQ(peer_.reads, reads);
    EXPECT_EQ(peer_.sent.back(), packet(4, 'Z'));
    EXPECT_EQ(feed(kermit_.get(), packet(4, 'Y')), KERMIT_RESULT_CONTINUE);
    EXPECT_EQ(peer_.sent.back(), packet(5, 'B'));
    EXPECT_EQ(feed(kermit_.get(), packet(5, 'Y')), KERMIT_RESULT_DONE);
}

TEST_F(KermitTest, AllQuotedChunkStaysBelowTheNegotiatedLength) {
    // The receiver takes 1000-byte long packets; every file byte needs quoting.
    peer_.file.assign(3000, '\x01');
    ASSERT_TRUE(kermit_start(kermit_.get()));
    ASSERT_EQ(feed(kermit_.get(), init_ack(1000)), KERMIT_RESULT_CONTINUE);
    ASSERT_EQ(feed(kermit_.get(), packet(1, 'Y')), KERMIT_RESULT_CONTINUE);
    const std::string& p = peer_.sent.back();
    ASSERT_EQ(p[3], 'D');
    size_t declared = 0;
    std::string data = long_data(p, &declared);
    EXPECT_LE(declared + 1, 1000u); // data and check within the maximum
    EXPECT_EQ(data.size(), 2 * ((1000 - 1) / 2));
    for(char c : p.substr(1, p.size() - 2)) EXPECT_TRUE(static_cast<uint8_t>(c) >= 32) << "unprintable header byte";
}

TEST_F(KermitTest, AcknowledgementRulesFailTheTransfer) {
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"12-byte Send-Init answer", init_ack(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH, 12)},
        {"negative acknowledgement", packet(0, 'N')},
        {"wrong sequence", packet(1, 'Y', std::string(13, '~'))},
        {"other type", packet(0, 'E', "boom")},
        {"raw CR in data", std::string("\x01\x25\x20Ya\r", 6)},
        {"length below 3", std::string("\x01\x21", 2)},
        {"length above maximum", std::string("\x01\x7F", 2)},
        {"missing end of packet", std::string("\x01\x23\x20Y!X", 6)},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer_.sent.clear();
        ASSERT_TRUE(kermit_start(kermit_.get()));
        EXPECT_EQ(feed(kermit_.get(), c.reply), KERMIT_RESULT_ERROR);
        EXPECT_EQ(peer_.sent.size(), 1u); // nothing more was sent
        // Everything after an error fails too.
        EXPECT_EQ(feed(kermit_.get(), packet(0, 'Y')), KERMIT_RESULT_ERROR);
    }
    // Noise before a packet's mark is ignored.
    ASSERT_TRUE(kermit_start(kermit_.get()));
    EXPECT_EQ(feed(kermit_.get(), "noise" + init_ack(KERMIT_DEFAULT_MAX_EXT_PACKET_LENGTH)), KERMIT_RESULT_CONTINUE);
}

/* An independent receiver: Debian's gkermit takes our packets into a file.
 * Its Send-Init answer carries more fields than the boot loader's 13 (the
 * sender refuses any other size, as the boot loader's dialogue requires),
 * so the test hands the sender the first 13 of them with their check
 * recomputed; everything after that is gkermit's own. */
TEST(KermitCrossCheck, GkermitReceivesTheFile) {
    if(std::system("command -v gkermit > /dev/null") != 0) GTEST_SKIP() << "gkermit is not installed (scripts/bootstrap)";
    char pattern[] = "/tmp/kermit_gk_XXXXXX";
    std::string dir = mkdtemp(pattern);
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    if(pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        if(chdir(dir.c_str()) != 0) _exit(126);
        execlp("gkermit", "gkermit", "-r", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);

    struct Child {
        int in;
        std::string file;
        size_t offset = 0;
        static size_t read(uint8_t* buffer, size_t size, void* context) {
            auto* self = static_cast<Child*>(context);
            size_t n = std::min(size, self->file.size() - self->offset);
            memcpy(buffer, self->file.data() + self->offset, n);
            self->offset += n;
            return n;
        }
        static size_t send(const uint8_t* data, size_t size, void* context) {
            auto* self = static_cast<Child*>(context);
            return static_cast<size_t>(write(self->in, data, size));
        }
    } child{to_child[1], {}};
    for(size_t i = 0; i < 50000; i++) child.file += static_cast<char>((i * 131) ^ (i >> 7));
    auto kermit = std::make_unique<kermit_t>();
    kermit_io_t io = {Child::read, Child::send, &child};
    kermit_init(kermit.get(), &io);
    ASSERT_TRUE(kermit_start(kermit.get()));

    kermit_result_t result = KERMIT_RESULT_CONTINUE;
    bool first = true;
    std::string pending;
    while(result == KERMIT_RESULT_CONTINUE) {
        pollfd fd = {from_child[0], POLLIN, 0};
        ASSERT_GT(poll(&fd, 1, 10000), 0) << "gkermit went silent";
        char buffer[4096];
        ssize_t got = read(from_child[0], buffer, sizeof(buffer));
        ASSERT_GT(got, 0);
        std::string bytes(buffer, static_cast<size_t>(got));
        if(first) {
            pending += bytes;
            size_t end = pending.find('\r');
            if(end == std::string::npos) continue;
            // MARK LEN SEQ TYPE DATA CHECK CR: keep 13 data bytes.
            ASSERT_GE(end, 4u + 13u);
            std::string body = std::string(1, static_cast<char>(kermit_tochar(16))) + pending.substr(2, 2) + pending.substr(4, 13);
            bytes = "\x01" + body + static_cast<char>(kermit_check(reinterpret_cast<const uint8_t*>(body.data()), body.size())) + "\r";
            first = false;
        }
        result = feed(kermit.get(), bytes);
    }
    EXPECT_EQ(result, KERMIT_RESULT_DONE);
    close(to_child[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(from_child[0]);
    std::string received;
    for(const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream data;
        data << in.rdbuf();
        received = data.str();
    }
    EXPECT_TRUE(received == child.file) << "received " << received.size() << " bytes";
    std::filesystem::remove_all(dir);
}

} // namespace
