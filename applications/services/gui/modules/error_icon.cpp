#include "error_icon.h"

namespace {

const uint8_t error_icon_data[ERROR_ICON_DATA_SIZE] = {
    // Palette, blue green red alpha: 0 transparent, 1 opaque magenta.
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF,
    // Rows, leftmost pixel in the top bit: an outline with a cross inside.
    0xFF, 0x80, // row 0
    0x80, 0x80, // row 1
    0xA2, 0x80, // row 2: columns 2 and 6
    0x94, 0x80, // row 3: columns 3 and 5
    0x88, 0x80, // row 4: column 4
    0x94, 0x80, // row 5
    0xA2, 0x80, // row 6
    0x80, 0x80, // row 7
    0xFF, 0x80, // row 8
};

} // namespace

extern "C" const lv_image_dsc_t error_icon = {
    {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_I1, 0, ERROR_ICON_SIZE, ERROR_ICON_SIZE, 2, 0},
    ERROR_ICON_DATA_SIZE,
    error_icon_data,
    nullptr,
    nullptr,
};
