// The body of POST /api/display/draw through its parser. What it accepts must
// be whole: every element with an id, a known type, display and anchor, and
// an image path that stays inside the folders pictures are read from; what
// it refuses or accepts leaves nothing behind on the firmware heap.
#include <fuzz_boot.h>
#include <http_api/http_api_display.h>
#include <kivo.h>
#include <mongoose.h>

#include <cstring>

namespace {

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void check_element(const CanvasElement* e) {
    fuzz_check(e->id != nullptr);
    fuzz_check(e->display <= GuiDisplayIdBack);
    fuzz_check(e->align <= AlignCenter);
    fuzz_check(e->timeout == 0 || e->display_until == 0);
    switch(e->type) {
    case CanvasElementTypeText:
        fuzz_check(e->text.text_str != nullptr);
        fuzz_check(e->text.font == GuiFontBf4x5 || e->text.font == GuiFontBf5x7CondensedNumerals ||
                   e->text.font == GuiFontBf5x7 || e->text.font == GuiFontBf7x10);
        break;
    case CanvasElementTypeImage: {
        fuzz_check(e->image.file_path != nullptr);
        const char* path = kivo_string_get_cstr(e->image.file_path);
        fuzz_check(starts_with(path, "/ext/assets/") || starts_with(path, "/ext/apps_assets/"));
        fuzz_check(mg_path_is_sane(mg_str(path)));
        break;
    }
    case CanvasElementTypeCountdown:
        fuzz_check(e->countdown.direction <= CountdownDirectionTimeSince);
        fuzz_check(e->countdown.hours <= CountdownShowHourWhenNonZero);
        break;
    default: fuzz_check(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool booted = [] {
        fuzz_boot_runtime();
        return true;
    }();
    (void)booted;
    size_t free_before = memmgr_get_free_heap();
    KivoString* app_id = kivo_string_alloc();
    CanvasElementArray* elements = canvas_element_array_alloc();
    if(api_display_draw_parse(reinterpret_cast<const char*>(data), size, app_id, elements)) {
        fuzz_check(canvas_element_array_size(elements) > 0);
        for(size_t i = 0; i < canvas_element_array_size(elements); i++) {
            check_element(canvas_element_array_get(elements, i));
        }
        // The canvas application gets a deep copy.
        CanvasElementArray* copy = canvas_element_array_clone(elements);
        fuzz_check(canvas_element_array_size(copy) == canvas_element_array_size(elements));
        canvas_element_array_free(copy);
    }
    canvas_element_array_free(elements);
    kivo_string_free(app_id);
    fuzz_check(memmgr_get_free_heap() == free_before);
    return 0;
}
