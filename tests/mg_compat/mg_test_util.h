/*
 * Lets a test play the far end of a connection without sockets: bytes go straight into the
 * library's receive path, and its answers are read from the send buffer. The usual round is
 * feed(), then sent(), with ws_parse() for WebSocket answers, then clear_sent() so that the next
 * answer stands alone. ws_frame() builds client frames and ws_parse() reads server frames without
 * unmasking, so one undoes the other only for unmasked frames. MemFs backs the library's file
 * table with static maps that outlast a test, so a test sets their contents first.
 */
#pragma once
/* Helpers for tests of the web library over in-memory connections. */
#include <mongoose.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mg_test {

// Returns a copy and leaves the buffer as it is.
inline std::string sent(struct mg_connection* c) {
    return std::string(reinterpret_cast<const char*>(c->send.buf), c->send.len);
}

inline void clear_sent(struct mg_connection* c) {
    c->send.len = 0;
}

inline void feed(struct mg_connection* c, const std::string& bytes) {
    mg_mock_recv(c, bytes.data(), bytes.size());
}

// A missing string and an empty one both come out as "".
inline std::string str(struct mg_str s) {
    return s.buf ? std::string(s.buf, s.len) : std::string();
}

/* A client's frame: masked unless told otherwise. */
inline std::string ws_frame(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true) {
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    uint8_t mask_bit = masked ? 0x80 : 0;
    // Lengths up to 125 fit the second byte; 300 is written as 126, 0x01, 0x2c.
    if(payload.size() < 126) {
        frame.push_back(static_cast<char>(mask_bit | payload.size()));
    } else if(payload.size() < 65536) {
        frame.push_back(static_cast<char>(mask_bit | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(mask_bit | 127));
        // The cast to 64 bits keeps a shift by 56 defined where size_t has 32.
        for(int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((uint64_t)payload.size() >> shift));
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    if(masked) frame.append(reinterpret_cast<const char*>(mask), 4);
    for(size_t i = 0; i < payload.size(); i++) {
        frame.push_back(static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0)));
    }
    return frame;
}

struct WsFrame {
    uint8_t opcode;
    bool fin;
    std::string payload;
};

/* Server frames (unmasked) in `bytes`, after any HTTP head. */
inline std::vector<WsFrame> ws_parse(const std::string& bytes) {
    std::vector<WsFrame> frames;
    size_t pos = 0;
    size_t head = bytes.find("\r\n\r\n");
    // Skipped only after an "HTTP/" start, since a payload may contain a blank line too.
    if(bytes.rfind("HTTP/", 0) == 0 && head != std::string::npos) pos = head + 4;
    while(pos + 2 <= bytes.size()) {
        uint8_t b0 = static_cast<uint8_t>(bytes[pos]), b1 = static_cast<uint8_t>(bytes[pos + 1]);
        size_t len = b1 & 0x7f;
        pos += 2;
        if(len == 126) {
            len = static_cast<uint8_t>(bytes[pos]) << 8 | static_cast<uint8_t>(bytes[pos + 1]);
            pos += 2;
        } else if(len == 127) {
            len = 0;
            for(int i = 0; i < 8; i++) len = len << 8 | static_cast<uint8_t>(bytes[pos + i]);
            pos += 8;
        }
        // An incomplete last frame is left out, so callers check the number of frames.
        if(pos + len > bytes.size()) break;
        frames.push_back({static_cast<uint8_t>(b0 & 0x0f), (b0 & 0x80) != 0, bytes.substr(pos, len)});
        pos += len;
    }
    return frames;
}

/* A file system in memory behind the library's table. */
struct MemFs {
    static std::map<std::string, std::string>& files() {
        static std::map<std::string, std::string> f;
        return f;
    }
    // Folders must be listed here; they are not derived from file paths.
    static std::set<std::string>& dirs() {
        static std::set<std::string> d;
        return d;
    }
    // Holds its own copy of the data, so changing files() does not disturb an open file.
    struct Fd {
        std::string data;
        size_t pos;
    };
    // Returns 0 for an unknown path. The fixed time keeps results repeatable.
    static int st(const char* path, size_t* size, time_t* mtime) {
        if(mtime) *mtime = 1234;
        if(dirs().count(path)) return MG_FS_READ | MG_FS_WRITE | MG_FS_DIR;
        auto it = files().find(path);
        if(it == files().end()) return 0;
        if(size) *size = it->second.size();
        return MG_FS_READ | MG_FS_WRITE;
    }
    // The caller owns the result and releases it through cl().
    static void* op(const char* path, int) {
        auto it = files().find(path);
        return it == files().end() ? nullptr : new Fd{it->second, 0};
    }
    static void cl(void* fd) {
        delete static_cast<Fd*>(fd);
    }
    static size_t rd(void* fd, void* buf, size_t len) {
        auto* f = static_cast<Fd*>(fd);
        // Never reads past the end: 6151 bytes in steps of 2048 give three full reads, then 7,
        // then 0.
        size_t n = std::min(len, f->data.size() - f->pos);
        memcpy(buf, f->data.data() + f->pos, n);
        f->pos += n;
        return n;
    }
    static struct mg_fs* table() {
        // Only status, open, close and read are filled in; the other operations are null.
        static struct mg_fs fs = {st, nullptr, op, cl, rd, nullptr, nullptr, nullptr, nullptr, nullptr};
        return &fs;
    }
};

} // namespace mg_test
