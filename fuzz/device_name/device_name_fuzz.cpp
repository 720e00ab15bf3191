/* Device names from the HTTP API, BLE and the name file: whatever the
 * validator accepts is printable ASCII of 1 to 20 bytes, and its error
 * texts are printable ASCII too (they go into JSON). */
#include <device_name.h>

#include <kivo.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KivoString* name = kivo_string_alloc();
    for(size_t i = 0; i < size; i++) kivo_string_push_back(name, static_cast<char>(data[i]));
    KivoString* error = kivo_string_alloc();
    bool ok = device_name_validate(name, error);
    if(ok) {
        if(size == 0 || size > DEVICE_NAME_MAX_LENGTH || !kivo_string_empty(error)) abort();
        for(size_t i = 0; i < size; i++) {
            if(data[i] < 0x20 || data[i] > 0x7E) abort();
        }
    } else {
        const char* text = kivo_string_get_cstr(error);
        if(!*text) abort();
        for(const char* c = text; *c; c++) {
            if(*c < 0x20 || *c > 0x7E) abort();
        }
    }
    kivo_string_free(error);
    kivo_string_free(name);
    return 0;
}
