// Test environment of the toolkit: a test clock, displays that record their flushes, an in-memory drive and
// reference pictures.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lvgl.h"

extern "C" {
extern const lv_font_t test_font_5;
extern const lv_font_t test_font_aa;
}

namespace lvtest {

// A display with its own frame buffer; counts flushes and remembers the last flushed area.
struct TestDisplay {
    lv_display_t * disp = nullptr;
    std::vector<uint8_t> buf;
    lv_color_format_t cf = LV_COLOR_FORMAT_RGB888;
    int32_t w = 0, h = 0;
    int flushes = 0;
    lv_area_t last_area{};
    uint32_t stride() const { return (uint32_t)w * lv_color_format_get_size(cf); }
};

// Files of the in-memory drive 'M', by path.
std::map<std::string, std::vector<uint8_t>> & mem_files();
void register_mem_drive();

class LvglTest : public ::testing::Test {
public:
    static uint32_t now;  // the test clock, in ms

protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TestDisplay> make_display(int32_t w, int32_t h, lv_color_format_t cf);
    /** Advances the test clock by `ms` in 1 ms steps, running the timer handler at each. */
    void advance(uint32_t ms);
};

/** Compares the display's frame with the reference picture `name` (or writes it with PLUMO_UPDATE_GOLDEN=1). */
::testing::AssertionResult matches_golden(const std::string & name, const TestDisplay & d);
/** The same with the reference pictures of another test folder. */
::testing::AssertionResult matches_golden(const std::string & dir, const std::string & name, const TestDisplay & d);

}  // namespace lvtest
