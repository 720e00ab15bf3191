// Fuzzes the ".bin" image decoder (header checks, palettes, strides) and the pixel readers behind it.
#include "lvgl_image_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
    fuzz_lvgl::run(data, size, "M:/input.bin");
    return 0;
}
