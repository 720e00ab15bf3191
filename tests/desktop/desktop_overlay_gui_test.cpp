// The transition overlay drawn on the GUI's system layer of the front
// display, run on the toolkit's own clock over a temporary card.
#include <gtest/gtest.h>

#include <anim_image.h>
#include <desktop_overlay_gui.h>
#include <gui_i.h>
#include <lv_storage_driver.h>
#include <storage_test_env.h>
#include <widget_i.h>

#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

uint32_t lv_now;

/* A 72x16 RGB888 animation at 10 fps whose every byte in frame i is i. */
std::string mask_file(uint32_t frames) {
    std::string out;
    for(uint32_t v : {105u, 0u, 10u, 3u, 72u, 16u, frames}) {
        for(int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    for(uint32_t f = 0; f < frames; f++) out.append(72 * 16 * 3, static_cast<char>(f));
    return out;
}

class DesktopOverlayGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        lv_init();
        lv_now = 0;
        lv_tick_set_cb([] { return lv_now; });
        lv_storage_driver_init();
        front_buffer.assign(72 * 16 * 3, 0);
        back_buffer.assign(160 * 80, 0);
        gui = {};
        gui.displays[GuiDisplayIdFront].lv_display = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buffer);
        gui.displays[GuiDisplayIdBack].lv_display = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buffer);
        gui_layers_init(&gui);
        // A white picture below, so that black and the mask's multiplication show in the frame.
        Widget* picture = widget_alloc(gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), GuiDisplayIdFront));
        widget_set_size(picture, 72, 16);
        widget_set_background_color(picture, Color{255, 255, 255, 255});
    }
    void TearDown() override {
        if(overlay_gui) desktop_overlay_gui_free(overlay_gui);
        lv_storage_driver_deinit();
        lv_deinit();
    }
    void build(bool with_mask_file) {
        if(with_mask_file) {
            storage_test::host_write(
                storage.ext() / "apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim", mask_file(20));
        }
        overlay_gui = desktop_overlay_gui_alloc(&gui);
        desktop_overlay_init(&overlay, &desktop_overlay_gui_view, overlay_gui);
        fade = widget_get_obj(desktop_overlay_gui_get_fade_out_widget(overlay_gui));
        mask = desktop_overlay_gui_get_mask_anim_image(overlay_gui);
    }
    static lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>& buffer) {
        lv_display_t* display = lv_display_create(w, h);
        lv_display_set_color_format(display, cf);
        lv_display_set_buffers(
            display, buffer.data(), nullptr, static_cast<uint32_t>(buffer.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        return display;
    }
    /* Runs the toolkit's timers for ms milliseconds, a millisecond at a time. */
    void run(uint32_t ms) {
        for(uint32_t i = 0; i < ms; i++) {
            lv_now++;
            lv_timer_handler();
        }
    }
    /* The front frame after a refresh: every byte the same, or -1. */
    int front_level() {
        lv_refr_now(gui.displays[GuiDisplayIdFront].lv_display);
        for(uint8_t b : front_buffer) {
            if(b != front_buffer[0]) return -1;
        }
        return front_buffer[0];
    }
    int opacity() {
        return lv_obj_get_style_bg_opa(fade, LV_PART_MAIN);
    }
    int mask_frame() {
        lv_obj_t* canvas = lv_obj_get_child(widget_get_obj(anim_image_get_base(mask)), 0);
        return static_cast<const uint8_t*>(lv_canvas_get_buf(canvas))[0];
    }
    bool mask_visible() {
        return widget_is_visible(anim_image_get_base(mask));
    }

    StorageService storage;
    std::vector<uint8_t> front_buffer, back_buffer;
    Gui gui;
    DesktopOverlayGui* overlay_gui = nullptr;
    DesktopOverlay overlay;
    lv_obj_t* fade = nullptr;
    AnimImage* mask = nullptr;
};

TEST_F(DesktopOverlayGuiTest, BuiltHiddenOnTheFrontSystemLayer) {
    build(true);
    lv_obj_t* system_front =
        widget_get_obj(gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdSystem), GuiDisplayIdFront));
    EXPECT_EQ(lv_obj_get_parent(fade), system_front);
    EXPECT_EQ(lv_obj_get_parent(widget_get_obj(anim_image_get_base(mask))), system_front);
    EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    EXPECT_FALSE(mask_visible());
    EXPECT_FALSE(overlay.show_requested);
    int first = mask_frame();
    run(500);
    EXPECT_EQ(mask_frame(), first);  // the mask waits stopped
    EXPECT_EQ(front_level(), 255);   // nothing of the overlay on the panel
}

TEST_F(DesktopOverlayGuiTest, ShowFadesToBlackInAHundredMillisecondsEasingInAndOut) {
    build(true);
    desktop_overlay_show(&overlay, DesktopOverlayTransitionTypeUp);
    EXPECT_TRUE(overlay.show_requested);
    EXPECT_TRUE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    EXPECT_EQ(opacity(), 0);
    EXPECT_EQ(front_level(), 255);
    // The toolkit moves animations on each refresh period (16 ms).
    run(20);
    EXPECT_LT(opacity(), 255 * 20 / 100);  // slower than a straight line at the start
    run(30);
    EXPECT_NEAR(opacity(), 128, 16);
    run(30);
    EXPECT_GT(opacity(), 255 * 80 / 100);  // and faster in the middle
    EXPECT_LT(opacity(), 255);
    run(100 + LV_DEF_REFR_PERIOD - 80);
    EXPECT_EQ(opacity(), 255);
    EXPECT_EQ(front_level(), 0);  // the whole panel is black
    run(200);
    EXPECT_EQ(opacity(), 255);
    EXPECT_FALSE(mask_visible());
}

TEST_F(DesktopOverlayGuiTest, HidePlaysTheDirectionsFramesMultipliedAndHidesTheMaskAtTheEnd) {
    struct Case {
        DesktopOverlayTransitionType type;
        int first, last;
    };
    build(true);
    for(const Case& c : {Case{DesktopOverlayTransitionTypeUp, 10, 19}, Case{DesktopOverlayTransitionTypeDown, 0, 9}}) {
        SCOPED_TRACE(c.type);
        desktop_overlay_show(&overlay, c.type);
        run(100);
        desktop_overlay_hide(&overlay, c.type);
        EXPECT_FALSE(overlay.show_requested);
        EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
        EXPECT_TRUE(mask_visible());
        EXPECT_EQ(mask_frame(), c.first);
        EXPECT_EQ(front_level(), c.first * 255 >> 8);  // white below, multiplied by the mask
        // Every frame of the range in order, then the mask hides itself on the last.
        std::vector<int> frames = {mask_frame()};
        for(int ms = 0; ms < 1500 && mask_visible(); ms++) {
            run(1);
            if(mask_frame() != frames.back()) frames.push_back(mask_frame());
        }
        std::vector<int> expected;
        for(int f = c.first; f <= c.last; f++) expected.push_back(f);
        EXPECT_EQ(frames, expected);
        EXPECT_FALSE(mask_visible());
        EXPECT_EQ(front_level(), 255);
        run(300);
        EXPECT_EQ(mask_frame(), c.last);  // played once
    }
}

TEST_F(DesktopOverlayGuiTest, NoTransitionOnlyMarksTheShowAndHidesWithoutTheMask) {
    build(true);
    desktop_overlay_show(&overlay, DesktopOverlayTransitionTypeNone);
    EXPECT_TRUE(overlay.show_requested);
    EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    run(150);
    EXPECT_EQ(front_level(), 255);

    // A fade under way ends at once when hidden without a transition.
    desktop_overlay_show(&overlay, DesktopOverlayTransitionTypeDown);
    run(50);
    desktop_overlay_hide(&overlay, DesktopOverlayTransitionTypeNone);
    EXPECT_FALSE(overlay.show_requested);
    EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    EXPECT_FALSE(mask_visible());
    run(150);
    EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    EXPECT_EQ(front_level(), 255);
}

TEST_F(DesktopOverlayGuiTest, MissingMaskFileLeavesThePanelClearAndIsTriedAgain) {
    build(false);
    desktop_overlay_show(&overlay, DesktopOverlayTransitionTypeUp);
    run(100);
    desktop_overlay_hide(&overlay, DesktopOverlayTransitionTypeUp);
    EXPECT_FALSE(widget_is_visible(reinterpret_cast<Widget*>(fade)));
    EXPECT_FALSE(mask_visible());  // no load-error icon multiplied over the panel
    EXPECT_EQ(front_level(), 255);

    // The card's file arrives later: the next hide plays it.
    storage_test::host_write(
        storage.ext() / "apps_assets/desktop/animations/hosizontal_mask_transition_72x16.anim", mask_file(20));
    desktop_overlay_show(&overlay, DesktopOverlayTransitionTypeDown);
    run(100);
    desktop_overlay_hide(&overlay, DesktopOverlayTransitionTypeDown);
    EXPECT_TRUE(mask_visible());
    EXPECT_EQ(mask_frame(), 0);
}

} // namespace
