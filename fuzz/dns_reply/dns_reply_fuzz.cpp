// A resolver's answer as the DNS client reads it. Whatever reads names a
// terminated name that fits its buffer; a resolved answer came from a
// response with no error code.
#include <mongoose.h>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    struct mg_dns_message dm;
    if(!mg_dns_parse(data, size, &dm)) {
        if(dm.resolved) abort();
        return 0;
    }
    if(size < 12 || !(data[2] & 0x80) || memchr(dm.name, '\0', sizeof(dm.name)) == nullptr) abort();
    if(dm.resolved && (data[3] & 0x0F) != 0) abort();
    return 0;
}
