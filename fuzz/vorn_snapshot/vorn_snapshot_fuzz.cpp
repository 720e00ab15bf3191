/* Snapshot texts from the HTTP API and the cloud, and the timer's settings
 * files from the card: whatever reads must write back and read again to the
 * same text. */
#include <vorn_timer_settings.h>
#include <vorn_timer_snapshot.h>

#include <kivo.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_settings(const char* text) {
    VornTimerSettings settings = {};
    if(!vorn_timer_settings_parse(&settings, text)) return;
    char* written = vorn_timer_settings_print(&settings);
    VornTimerSettings again = {};
    if(!vorn_timer_settings_parse(&again, written)) abort();
    char* rewritten = vorn_timer_settings_print(&again);
    if(strcmp(written, rewritten) != 0) abort();
    kivo_free(rewritten);
    kivo_free(written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    check_settings(text.c_str());
    VornTimerSnapshot snapshot = {};
    if(!vorn_timer_snapshot_deserialize(&snapshot, text.c_str())) return 0;
    vorn_timer_snapshot_is_valid(&snapshot);

    char* written = vorn_timer_snapshot_serialize(&snapshot);
    VornTimerSnapshot again = {};
    if(!vorn_timer_snapshot_deserialize(&again, written)) abort();
    char* rewritten = vorn_timer_snapshot_serialize(&again);
    if(strcmp(written, rewritten) != 0) abort();
    kivo_free(rewritten);
    kivo_free(written);
    return 0;
}
