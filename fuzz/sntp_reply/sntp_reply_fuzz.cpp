// A time server's reply as the SNTP client reads it: the first 8 bytes are
// the origin the request carried (0: unchecked), the rest the datagram. A
// reply that reads is a server's, synchronised, answers the request and
// gives a time after 1968.
#include <mongoose.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t origin = 0;
    if(size >= 8) {
        for(int i = 0; i < 8; i++) origin = origin << 8 | data[i];
        data += 8;
        size -= 8;
    }
    const char* error = nullptr;
    int64_t ms = mg_sntp_parse(data, size, origin, &error);
    if(ms < 0) {
        if(error == nullptr || ms != -1) abort();
        return 0;
    }
    if(size < 48 || (data[0] & 7) != 4 || data[1] == 0 || (data[0] >> 6) == 3) abort();
    if(origin != 0 && memcmp(data + 24, data - 8, 8) != 0) abort();
    return 0;
}
