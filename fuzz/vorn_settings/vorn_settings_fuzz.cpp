/* The focus application's settings files from the card: whatever reads must
 * hold a theme name that fits, write back and read again to the same text. */
#include <vorn_settings.h>

#include <kivo.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    VornSettings settings = {};
    if(!vorn_settings_parse(&settings, text.c_str())) return 0;
    if(memchr(settings.theme_name, 0, sizeof(settings.theme_name)) == nullptr) abort();
    char* written = vorn_settings_print(&settings);
    VornSettings again = {};
    if(!vorn_settings_parse(&again, written)) abort();
    char* rewritten = vorn_settings_print(&again);
    if(strcmp(written, rewritten) != 0) abort();
    kivo_free(rewritten);
    kivo_free(written);
    return 0;
}
