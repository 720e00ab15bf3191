// Fuzzes the PNG image decoder (libspng behind the toolkit's limits) and drawing of what it produced.
#include "../lvgl_bin_decoder/lvgl_image_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
    fuzz_lvgl::run(data, size, "M:/input.png");
    return 0;
}
