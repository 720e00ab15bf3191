/* Screenshots of the test pattern through both services and panel models,
 * against reference pictures (tests/displays/golden). After an intended
 * change of the pictures, regenerate them with
 *   PLUMO_UPDATE_GOLDEN=1 <build dir>/tests/displays/display_services_test --gtest_filter='*Screenshot*' */
#include "display_test_env.h"

#include <lv_compat_png.h>
#include <sim_display_ctl.h>
#include <sim_display_image.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace display_test {
namespace {

// The width and height are written only once the header and the RGB8 size have been read, so they
// are to be used only after a true result, as matches_golden does. The context reads from png
// itself, which has to stay alive until the image is decoded.
bool decode_png(const Bytes& png, Bytes* rgb, uint32_t* width, uint32_t* height) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr = {};
    size_t size = 0;
    bool ok = spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
    if(ok) {
        rgb->resize(size);
        ok = spng_decode_image(ctx, rgb->data(), size, SPNG_FMT_RGB8, 0) == 0;
        *width = ihdr.width;
        *height = ihdr.height;
    }
    // A failed step only clears ok, so the context is freed here after a bad header too.
    spng_ctx_free(ctx);
    return ok;
}

::testing::AssertionResult matches_golden(const std::string& name, sim::view::Panel panel) {
    sim::view::Picture picture = sim::view::render(sim::view::read(panel));
    std::string path = std::string(DISPLAY_GOLDEN_DIR) + "/" + name + ".png";
    const char* update = getenv("PLUMO_UPDATE_GOLDEN");
    // Just the exact value 1 selects the update. The reference is then overwritten and the check
    // succeeds without comparing, so such a run proves nothing about the picture.
    if(update && strcmp(update, "1") == 0) {
        return sim::view::write_png(path, picture) ? ::testing::AssertionSuccess()
                                                   : ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if(!in) return ::testing::AssertionFailure() << "no reference picture " << path << " (PLUMO_UPDATE_GOLDEN=1 makes it)";
    Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes rgb;
    uint32_t width = 0, height = 0;
    if(!decode_png(expected, &rgb, &width, &height)) return ::testing::AssertionFailure() << "cannot decode " << path;
    // This has to precede the loop, which runs over the reference's bytes: equal sizes keep the
    // index into picture.bgr in range.
    if(width != picture.width || height != picture.height) return ::testing::AssertionFailure() << name << ": size differs";
    size_t differ = 0;
    // One step is one pixel of three bytes, counted once however many of its channels differ.
    for(size_t i = 0; i < rgb.size(); i += 3) {
        // The picture is B, G, R; the decoded reference R, G, B.
        if(rgb[i] != picture.bgr[i + 2] || rgb[i + 1] != picture.bgr[i + 1] || rgb[i + 2] != picture.bgr[i]) differ++;
    }
    if(differ == 0) return ::testing::AssertionSuccess();
    // The name has no directory, so the picture lands in the working directory and the reference
    // stays as it was.
    std::string actual = name + ".actual.png";
    sim::view::write_png(actual, picture);
    return ::testing::AssertionFailure() << name << ": " << differ << " picture pixels differ; see " << actual;
}

using DisplayScreenshotTest = DisplayTest;

TEST_F(DisplayScreenshotTest, TestPatternOnBothPanels) {
    use_test_clock();
    start_front();
    start_back();
    front_display_set_brightness(front_, 100);
    back_display_set_brightness(back_, 100);
    Bytes front = sim::view::front_test_pattern();
    Bytes back = sim::view::back_test_pattern();
    front_display_draw(front_, front.data());
    back_display_draw(back_, back.data());
    ASSERT_TRUE(advance_until([&] { return !front_->need_update && !front_->send_in_progress; }));
    // The back frame and the contrast arrive separately, so both are polled before a picture is
    // taken. The display RAM keeps the upper four bits of a pixel: 0xAB is stored as 0xA.
    // Brightness 100 ends at contrast 118.
    ASSERT_TRUE(advance_until([&] {
        auto ram = sim::back_oled().ram();
        for(size_t i = 0; i < back.size(); i++) {
            if(ram[i] != back[i] >> 4) return false;
        }
        return sim::back_oled().contrast() == 118;
    }));
    // Checks the latched LED values first, so that a picture which differs afterwards points to
    // the rendering or the reference.
    expect_front_shows(front, 100);
    EXPECT_TRUE(matches_golden("front_test_pattern", sim::view::Panel::Front));
    EXPECT_TRUE(matches_golden("back_test_pattern", sim::view::Panel::Back));

    // Dark panels give dark pictures.
    sim::front_supply_set_fault(true);
    back_display_sleep_mode(back_, true);
    ASSERT_TRUE(advance_until([&] { return !front_->enabled && !sim::back_oled().display_on(); }));
    EXPECT_TRUE(matches_golden("front_dark", sim::view::Panel::Front));
    EXPECT_TRUE(matches_golden("back_dark", sim::view::Panel::Back));
    // TearDown stops the services but does not clear a supply fault, so the test takes it back
    // itself and waits for the panel to restart.
    sim::front_supply_set_fault(false);
    ASSERT_TRUE(advance_until([&] { return front_->enabled; }));
}

TEST(DisplayGlassText, RoundTripAndRefusals) {
    sim::view::Glass glass;
    glass.panel = sim::view::Panel::Back;
    glass.width = 4;
    glass.height = 2;
    glass.generation = 9;
    glass.pixels = {0, 17, 255, 128, 1, 2, 3, 4};
    std::string text = sim::view::to_text(glass);
    // After the panel name come generation 9, width 4 and height 2. Each row is one line with two
    // hex digits a pixel, so 0, 17, 255, 128 become 0011FF80.
    EXPECT_EQ(text, "frame back 9 4 2 1\n0011FF80\n01020304\n");
    sim::view::Glass back;
    EXPECT_TRUE(sim::view::from_text("frame back 9 4 2 1", {"0011FF80", "01020304"}, &back));
    EXPECT_EQ(back.pixels, glass.pixels);
    EXPECT_EQ(back.generation, 9u);
    // From here each call spoils one thing in the text accepted above: a missing row, a row one
    // digit short, digits that are not hex, the other panel's name and an unknown panel.
    EXPECT_FALSE(sim::view::from_text("frame back 9 4 2 1", {"0011FF80"}, &back));
    EXPECT_FALSE(sim::view::from_text("frame back 9 4 2 1", {"0011FF8", "01020304"}, &back));
    EXPECT_FALSE(sim::view::from_text("frame back 9 4 2 1", {"0011FFXX", "01020304"}, &back));
    EXPECT_FALSE(sim::view::from_text("frame front 9 4 2 1", {"0011FF80", "01020304"}, &back));
    EXPECT_FALSE(sim::view::from_text("frame side 9 4 2 1", {"0011FF80", "01020304"}, &back));
}

} // namespace
} // namespace display_test
