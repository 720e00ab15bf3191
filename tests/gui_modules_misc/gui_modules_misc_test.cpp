// The GUI modules that are not lists: layouts, countdown, progress bar, QR code,
// title cards, drawing canvas and the front display's mirror. Displays of the
// device's sizes without a theme, on the toolkit's test clock.
#include <gtest/gtest.h>

#include <anim_image.h>
#include <anim_title_card.h>
#include <canvas.h>
#include <countdown.h>
#include <display_mirror.h>
#include <flex_box.h>
#include <flex_layout.h>
#include <gui_themes.h>
#include <gui_i.h>
#include <kivo_hal_rtc.h>
#include <kivo_test.h>
#include <lv_storage_driver.h>
#include <lvgl_test_env.hpp>
#include <progress_bar.h>
#include <qr_code.h>
#include <status_view.h>
#include <sim_rtc.h>
#include <storage_test_env.h>
#include <title_card.h>
#include <wave_invitation.h>
#include <widget_i.h>

#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Color white = {0xFF, 0xFF, 0xFF, 0xFF};

// Gives the toolkit object behind a widget, so that the tests can read geometry, styles and flags
// with plain lv_ calls.
lv_obj_t* obj_of(Widget* widget) {
    return widget_get_obj(widget);
}

// Children are indexed in z-order, which is their order of creation unless they are moved. The
// tests reach a module's inner parts by that index, so creating the parts of a module in another
// order breaks them.
lv_obj_t* child(Widget* widget, int32_t index) {
    return lv_obj_get_child(obj_of(widget), index);
}

/* Both displays, registered as the GUI record as the service does. */
class GuiModules : public lvtest::LvglTest {
protected:
    void SetUp() override {
        LvglTest::SetUp();
        front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        // The back buffer has one byte a pixel, the front one three in the order blue, green, red.
        // The tests rely on this when they index with y * 160 + x and (y * 72 + x) * 3.
        back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        // Gui has no initialiser in the class, so it is cleared here. The displays are filled in
        // before the layers are set up, and the record is created last: whoever opens it finds a
        // complete Gui.
        gui = {};
        gui.displays[GuiDisplayIdFront] = {front->disp, front->buf.data(), nullptr};
        gui.displays[GuiDisplayIdBack] = {back->disp, back->buf.data(), nullptr};
        gui_layers_init(&gui);
        kivo_record_create(RECORD_GUI, &gui);
        // A Widget pointer is taken to be the toolkit object's own pointer, the reverse of obj_of.
        // That lets a bare screen serve as the parent for the modules under test.
        front_screen = reinterpret_cast<Widget*>(lv_display_get_screen_active(front->disp));
        back_screen = reinterpret_cast<Widget*>(lv_display_get_screen_active(back->disp));
    }
    void TearDown() override {
        // A failed ASSERT leaves a test before it frees its modules. Emptying the screens first
        // deletes such leftovers while the displays and the GUI record still exist.
        lv_obj_clean(lv_display_get_screen_active(front->disp));
        lv_obj_clean(lv_display_get_screen_active(back->disp));
        kivo_record_destroy(RECORD_GUI);
        // The fixed time is not part of the fixture, so a time set by a countdown test would
        // otherwise still be there for the next one.
        kivo_hal_rtc_set_fixed_ms(0);
        LvglTest::TearDown();
    }
    static void layout(Widget* screen) {
        // The toolkit only marks a layout as dirty when something changes. Without this call,
        // sizes and positions read right after a change would still be the old ones.
        lv_obj_update_layout(obj_of(screen));
    }

    // The GUI record points at this member, so the record has to be destroyed before the fixture
    // goes; TearDown does that.
    Gui gui;
    // They own the pixel buffers whose addresses gui.displays holds, so a buffer must not be
    // resized or replaced during a test.
    std::unique_ptr<lvtest::TestDisplay> front, back;
    Widget* front_screen = nullptr;
    Widget* back_screen = nullptr;
};

/* ---- Countdown ---- */

std::string countdown_text(Countdown* countdown) {
    // The label's text is copied into a string, so a later update of the countdown cannot change a
    // value already taken.
    return lv_label_get_text(child(countdown_get_base(countdown), 0));
}

TEST_F(GuiModules, CountdownFormatsTimeLeftAndSince) {
    constexpr int64_t now = 1700000000;
    struct Case {
        int64_t timestamp;
        CountdownDirection direction;
        CountdownShowHour hours;
        const char* text;
    };
    // The expected texts split the distance to now: 3723 s is 1 * 3600 + 2 * 60 + 3, so 01:02:03.
    // The pair 3599 and 3600 marks the step where a countdown that hides zero hours begins to show
    // them.
    const Case cases[] = {
        {now + 5, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:05"},
        {now + 5, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:05"},
        {now + 125, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "02:05"},
        {now + 3599, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "59:59"},
        {now + 3600, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "01:00:00"},
        {now + 3723, CountdownDirectionTimeLeft, CountdownShowHourAlways, "01:02:03"},
        {now + 255 * 3600 + 59, CountdownDirectionTimeLeft, CountdownShowHourAlways, "255:00:59"},
        // Beyond 255 hours the hours are printed in full, not wrapped to 8 bits.
        {now + 256 * 3600 + 1, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "256:00:01"},
        {now + 1000 * 3600, CountdownDirectionTimeLeft, CountdownShowHourAlways, "1000:00:00"},
        // Past the end nothing goes below zero.
        {now - 10, CountdownDirectionTimeLeft, CountdownShowHourAlways, "00:00:00"},
        {now - 10, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero, "00:00"},
        {now - 3723, CountdownDirectionTimeSince, CountdownShowHourAlways, "01:02:03"},
        {now - 61, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "01:01"},
        {now - 300 * 3600, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "300:00:00"},
        {now + 10, CountdownDirectionTimeSince, CountdownShowHourWhenNonZero, "00:00"},
    };
    // The clock stands 400 ms into the second, while the timestamps are whole seconds. The
    // fraction must be dropped before subtracting: now + 5 has to read 00:05, though only 4.6 s
    // are left.
    kivo_hal_rtc_set_fixed_ms(static_cast<uint64_t>(now) * 1000 + 400);
    Countdown* countdown = countdown_alloc(front_screen);
    for(const Case& c : cases) {
        // One countdown serves all the cases, so each begin must replace the timestamp, direction
        // and hour mode of the one before. The text is read with no time passing, so begin itself
        // has to write it.
        countdown_begin(countdown, c.timestamp, c.direction, c.hours);
        EXPECT_EQ(countdown_text(countdown), c.text) << c.timestamp - now << " s, direction " << c.direction;
    }
    countdown_free(countdown);
}

TEST_F(GuiModules, CountdownFollowsTheClockSecond) {
    // The clock is set in milliseconds, but countdown_begin takes seconds; 1700000002 below is
    // therefore two seconds ahead.
    constexpr uint64_t now_ms = 1700000000000ull;
    kivo_hal_rtc_set_fixed_ms(now_ms);
    Countdown* left = countdown_alloc(front_screen);
    Countdown* since = countdown_alloc(front_screen);
    countdown_begin(left, 1700000002, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    countdown_begin(since, 1700000000, CountdownDirectionTimeSince, CountdownShowHourAlways);
    EXPECT_EQ(countdown_text(left), "00:02");
    EXPECT_EQ(countdown_text(since), "00:00:00");

    // At 999 ms the clock is still in the same second. The toolkit's time runs on for 300 ms all
    // the same, which shows that the text depends on the clock and not on elapsed ticks.
    kivo_hal_rtc_set_fixed_ms(now_ms + 999);
    advance(300);
    EXPECT_EQ(countdown_text(left), "00:02");
    kivo_hal_rtc_set_fixed_ms(now_ms + 1000);
    // The new second appears only once the toolkit has run; 100 ms must be enough for the
    // countdown to notice it.
    advance(100);
    EXPECT_EQ(countdown_text(left), "00:01");
    EXPECT_EQ(countdown_text(since), "00:00:01");
    // The clock jumps four seconds at once. A countdown that took one off at each update would be
    // wrong here: the text has to come from the difference, 2 - 5, held at zero, and 5 - 0.
    kivo_hal_rtc_set_fixed_ms(now_ms + 5000);
    advance(100);
    EXPECT_EQ(countdown_text(left), "00:00");
    EXPECT_EQ(countdown_text(since), "00:00:05");
    countdown_free(left);
    countdown_free(since);
}

TEST_F(GuiModules, CountdownDrawsItsText) {
    kivo_hal_rtc_set_fixed_ms(1700000000000ull);
    Countdown* countdown = countdown_alloc(front_screen);
    widget_set_align(countdown_get_base(countdown), AlignCenter);
    // Color lists blue, green, red, alpha, so this is red 0x20, green 0xFF, blue 0x40.
    countdown_set_text_color(countdown, Color{0x40, 0xFF, 0x20, 0xFF});
    countdown_begin(countdown, 1700000000 + 3723, CountdownDirectionTimeLeft, CountdownShowHourAlways);
    lv_refr_now(front->disp);
    EXPECT_TRUE(lvtest::matches_golden("countdown_front", *front, GUI_MODULES_GOLDEN_DIR));
    countdown_free(countdown);
}

/* ---- ProgressBar ---- */

TEST_F(GuiModules, ProgressBarFillIsThePercentageOfTheBar) {
    ProgressBar* bar = progress_bar_alloc(back_screen);
    widget_set_size(progress_bar_get_base(bar), 120, 6);
    widget_set_pos(progress_bar_get_base(bar), 10, 20);
    lv_obj_t* fill = child(progress_bar_get_base(bar), 0);
    ASSERT_TRUE(lv_obj_check_type(fill, &progress_bar_fill_class));
    EXPECT_TRUE(lv_obj_check_type(obj_of(progress_bar_get_base(bar)), &progress_bar_class));
    // Widths are fractions of the 120 pixel bar, rounded down: 33 % is 39.6 and gives 39. A value
    // above 100 is held at the full width, so 150 gives 120 as well.
    const struct {
        uint8_t percent;
        int32_t width;
    } cases[] = {{0, 0}, {25, 30}, {50, 60}, {33, 39}, {100, 120}, {150, 120}};
    for(const auto& c : cases) {
        progress_bar_set_value(bar, c.percent);
        layout(back_screen);
        EXPECT_EQ(lv_obj_get_width(fill), c.width) << int(c.percent);
        EXPECT_EQ(lv_obj_get_height(fill), 6) << int(c.percent);
        lv_area_t coords;
        // These are display coordinates, not relative to the bar. The fill has to stay at the
        // bar's corner (10, 20) at every value and grow to the right only.
        lv_obj_get_coords(fill, &coords);
        EXPECT_EQ(coords.x1, 10);
        EXPECT_EQ(coords.y1, 20);
    }
    progress_bar_free(bar);
}

/* ---- QRCode ---- */

TEST_F(GuiModules, QrCodeShowsTheEncodedText) {
    const char* text = "WIFI:T:WPA;S:plumo-desk;P:secret-42;;";
    QRCode* qr = qr_code_alloc(back_screen);
    EXPECT_TRUE(lv_obj_check_type(obj_of(qr_code_get_base(qr)), &qr_code_card_class));
    qr_code_set_size(qr, 66);
    qr_code_set_data(qr, text);
    lv_obj_t* code = child(qr_code_get_base(qr), 0);

    // The same symbol from the encoder, module by module, read back from the pixels.
    QRcode* expected = QRcode_encodeData(
        static_cast<int>(strlen(text)), reinterpret_cast<const unsigned char*>(text), 0, QR_ECLEVEL_M);
    ASSERT_NE(expected, nullptr);
    // The version argument 0 lets the encoder pick the smallest symbol that fits. The 37 bytes at
    // level M need version 3, which is 29 modules wide.
    int modules = expected->width;
    // Whole pixels a module, with the rest shared as a margin: 66 / 29 gives 2, the symbol takes
    // 58 pixels, and (66 - 58) / 2 leaves 4 on each side.
    int scale = 66 / modules;
    ASSERT_GE(scale, 1);
    int margin = (66 - modules * scale) / 2;
    int wrong = 0;
    for(int my = 0; my < modules; my++) {
        for(int mx = 0; mx < modules; mx++) {
            // Only the lowest bit of an encoder byte is the module's colour; the higher bits say
            // what kind of module it is.
            bool dark = expected->data[my * modules + mx] & 1;
            // One pixel near the middle of each block is compared. With scale 2 and margin 4,
            // module 0 is read at pixel 5 and module 1 at pixel 7.
            lv_color32_t px = lv_canvas_get_px(code, margin + mx * scale + scale / 2, margin + my * scale + scale / 2);
            // Mismatches are counted and checked once after the loops, so that a shifted symbol
            // gives one failure instead of hundreds.
            if((px.red == 0) != dark) wrong++;
        }
    }
    QRcode_free(expected);
    EXPECT_EQ(wrong, 0);

    // Another text changes the symbol.
    auto pixels = [&] {
        // The pixels are copied out, because the canvas is drawn over when new data is set. One
        // channel is enough to tell dark from light.
        std::vector<uint8_t> out;
        for(int y = 0; y < 66; y++) {
            for(int x = 0; x < 66; x++) out.push_back(lv_canvas_get_px(code, x, y).red);
        }
        return out;
    };
    std::vector<uint8_t> before = pixels();
    qr_code_set_data(qr, "another text entirely");
    EXPECT_NE(pixels(), before);
    qr_code_free(qr);
}

/* ---- Canvas ---- */

TEST_F(GuiModules, CanvasDrawsWithItsColoursAndWidth) {
    // At (1, 1) the 30 x 14 canvas leaves one pixel of the 16 pixel high display free above and
    // below. Canvas and display coordinates therefore differ by one, which matters for the buffer
    // check at the end.
    Canvas* canvas = canvas_alloc(front_screen, 30, 14);
    widget_set_pos(canvas_get_base(canvas), 1, 1);
    lv_obj_t* surface = child(canvas_get_base(canvas), 0);
    // White pen and width 1 at first.
    canvas_draw_pixel(canvas, 0, 0);
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 0, 0), lv_color32_make(255, 255, 255, 255)));
    EXPECT_EQ(lv_canvas_get_px(surface, 1, 0).red, 0);

    canvas_draw_begin(canvas);
    canvas_draw_begin(canvas); // nested: one layer, closed by the outer end
    // Blue comes first in Color but red first in lv_color32_make, so this fill is read back below
    // as (128, 0, 64).
    canvas_set_fill_color(canvas, Color{0x40, 0x00, 0x80, 0xFF});
    canvas_fill(canvas);
    // This closes only the inner begin. The drawing that follows still goes into the open layer,
    // and the surface is read only after the outer end.
    canvas_draw_end(canvas);
    canvas_set_fill_color(canvas, Color{0x00, 0xC0, 0x00, 0xFF});
    canvas_set_line_color(canvas, white);
    // The rectangle covers x 2 to 11 and y 2 to 9. Its outline takes the line colour and its
    // inside the fill colour, so (2, 2) is read back white and (6, 5) green.
    canvas_draw_rect(canvas, 2, 2, 10, 8);
    canvas_set_line_color(canvas, Color{0xFF, 0xFF, 0x00, 0xFF});
    canvas_set_line_width(canvas, 2);
    canvas_draw_line(canvas, 14, 1, 28, 12);
    canvas_set_line_color(canvas, Color{0x00, 0x00, 0xFF, 0xFF});
    canvas_draw_pixel(canvas, 29, 0);
    canvas_draw_end(canvas);
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 29, 0), lv_color32_make(255, 0, 0, 255)));
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 6, 5), lv_color32_make(0, 192, 0, 255)));
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 2, 2), lv_color32_make(255, 255, 255, 255)));
    // Neither the rectangle nor the line reaches the bottom left corner, so it still shows the
    // first fill.
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 0, 13), lv_color32_make(128, 0, 64, 255)));
    lv_refr_now(front->disp);
    EXPECT_TRUE(lvtest::matches_golden("canvas_front", *front, GUI_MODULES_GOLDEN_DIR));

    // The end of drawing redraws the canvas on the display.
    int flushes = front->flushes;
    // No begin and end here: clearing on its own must also mark the canvas for redrawing. A
    // refresh with nothing marked would flush nothing, and the count would stay the same.
    canvas_clear(canvas);
    lv_refr_now(front->disp);
    EXPECT_EQ(front->flushes, flushes + 1);
    EXPECT_TRUE(lv_color32_eq(lv_canvas_get_px(surface, 6, 5), lv_color32_make(0, 0, 0, 255)));
    // The byte at offset 1 is green, which was 0xC0 at this place after the earlier refresh. Zero
    // shows that the cleared canvas reached the display's buffer and not just its own surface.
    EXPECT_EQ(front->buf[(6 * 72 + 7) * 3 + 1], 0); // canvas (6, 5) at (7, 6) of the display
    canvas_free(canvas);
}

/* ---- DisplayMirror ---- */

TEST_F(GuiModules, DisplayMirrorShowsTheFrontTwiceAsLargeAfterEverySecondRefresh) {
    lv_obj_t* front_box = lv_obj_create(lv_display_get_screen_active(front->disp));
    lv_obj_set_size(front_box, 72, 16);
    lv_obj_set_style_bg_color(front_box, lv_color_make(0, 0, 200), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(front_box, LV_OPA_COVER, LV_PART_MAIN);
    DisplayMirror* mirror = display_mirror_alloc(back_screen);
    // The mirror takes its picture on every second front refresh, so two are needed before the
    // back display has anything to draw. The number of front refreshes matters through the whole
    // test: one more or one less shifts all the later steps.
    lv_refr_now(front->disp);
    lv_refr_now(front->disp);
    lv_refr_now(back->disp);
    auto back_px = [&](int x, int y) { return back->buf[static_cast<size_t>(y) * 160 + x]; };
    // The back display has grey levels only, so colours are compared by their luminance.
    const uint8_t blue = lv_color_luminance(lv_color_make(0, 0, 200));
    EXPECT_EQ(back_px(80, 40), blue);

    // The front changes; the mirror follows after its second refresh, not the first.
    lv_obj_set_style_bg_color(front_box, lv_color_make(250, 250, 250), LV_PART_MAIN);
    lv_refr_now(front->disp);
    lv_refr_now(back->disp);
    EXPECT_EQ(back_px(80, 40), blue);
    // Nothing on the front has changed since the refresh before, yet this one must still count as
    // the second.
    lv_refr_now(front->disp);
    lv_refr_now(back->disp);
    EXPECT_EQ(back_px(80, 40), lv_color_luminance(lv_color_make(250, 250, 250)));

    // Every front pixel becomes a 2x2 block, centred on the back display: no smoothing.
    lv_obj_delete(front_box);
    lv_refr_now(front->disp); // the empty screen; the pattern below is then read in place
    for(int y = 0; y < 16; y++) {
        for(int x = 0; x < 72; x++) {
            // A pattern in which neighbours differ: blue rises by 3 with x, green by 15 with y,
            // and red mixes both and wraps at 256. A shifted, swapped or smoothed copy would give
            // other grey levels.
            uint8_t* p = &front->buf[static_cast<size_t>(y * 72 + x) * 3];
            p[0] = static_cast<uint8_t>(x * 3);
            p[1] = static_cast<uint8_t>(y * 15);
            p[2] = static_cast<uint8_t>((x * 7 + y * 11) & 0xFF);
        }
    }
    // Counted from the creation of the mirror this is the sixth front refresh, so the mirror
    // copies here. Nothing is marked for redrawing, so the refresh leaves the pattern written into
    // the buffer as it is.
    lv_refr_now(front->disp);
    lv_refr_now(back->disp);
    int wrong = 0;
    for(int y = 0; y < 80; y++) {
        for(int x = 0; x < 160; x++) {
            uint8_t expected = 0;
            // The doubled picture is 144 x 32, which leaves (160 - 144) / 2 = 8 columns and (80 -
            // 32) / 2 = 24 rows on each side. Outside that window the back display must be black.
            if(x >= 8 && x < 152 && y >= 24 && y < 56) {
                // The halving undoes the doubling: back pixels (8, 24) and (9, 25) both come from
                // front pixel (0, 0), while (10, 24) comes from (1, 0).
                const uint8_t* p = &front->buf[static_cast<size_t>(((y - 24) / 2) * 72 + (x - 8) / 2) * 3];
                expected = lv_color_luminance(lv_color_make(p[2], p[1], p[0]));
            }
            wrong += back_px(x, y) != expected;
        }
    }
    EXPECT_EQ(wrong, 0);

    // A freed mirror no longer follows the front display.
    display_mirror_free(mirror);
    // Two refreshes, because a mirror still attached to the front might act only on the second.
    lv_refr_now(front->disp);
    lv_refr_now(front->disp);
}

/* ---- Layouts ---- */

TEST_F(GuiModules, FlexLayoutStretchesChildrenAcrossAndGrowsThem) {
    FlexLayout* row = flex_layout_alloc(back_screen, FlexLayoutTypeRow);
    widget_set_size(flex_layout_get_base(row), 100, 20);
    flex_layout_set_spacing(row, 4);
    Widget* fixed = widget_alloc(flex_layout_get_base(row));
    widget_set_width(fixed, 30);
    Widget* grown = widget_alloc(flex_layout_get_base(row));
    flex_layout_set_child_widget_grow(row, grown, 1);
    // A plain toolkit label, not a Widget: the row has to stretch whatever object is put into it,
    // here to its own height of 20.
    lv_obj_t* text = lv_label_create(obj_of(flex_layout_get_base(row))); // sized to content otherwise
    lv_label_set_text(text, "x");
    layout(back_screen);
    EXPECT_EQ(lv_obj_get_height(text), 20);
    int32_t text_width = lv_obj_get_width(text);
    // The growing child takes what the others leave. Three children make two gaps of 4 pixels.
    EXPECT_EQ(widget_get_width(grown), 100 - 30 - text_width - 2 * 4);
    EXPECT_EQ(lv_obj_get_x(obj_of(grown)), 34);

    FlexLayout* column = flex_layout_alloc(back_screen, FlexLayoutTypeColumn);
    widget_set_size(flex_layout_get_base(column), 40, 60);
    flex_layout_set_spacing(column, 3);
    // Both children and the gap take 10 + 3 + 10 = 23 pixels. Packed to the end of the 60 pixel
    // column, the first one starts at 37 and the second at 50.
    flex_layout_set_align(column, FlexLayoutAlignEnd, FlexLayoutAlignStart, FlexLayoutAlignStart);
    Widget* top = widget_alloc(flex_layout_get_base(column));
    widget_set_height(top, 10);
    Widget* bottom = widget_alloc(flex_layout_get_base(column));
    widget_set_height(bottom, 10);
    lv_obj_t* across = lv_label_create(obj_of(flex_layout_get_base(column)));
    lv_label_set_text(across, "x");
    // Outside the flow the label adds nothing to those 23 pixels, but it must still be stretched
    // to the column's width of 40.
    lv_obj_add_flag(across, LV_OBJ_FLAG_IGNORE_LAYOUT);
    layout(back_screen);
    EXPECT_EQ(lv_obj_get_width(across), 40);
    EXPECT_EQ(lv_obj_get_y(obj_of(top)), 60 - 23);
    EXPECT_EQ(lv_obj_get_y(obj_of(bottom)), 60 - 10);
    flex_layout_free(row);
    flex_layout_free(column);
}

TEST_F(GuiModules, FlexBoxFlowsAlignsAndSpaces) {
    FlexBox* box = flex_box_alloc(back_screen);
    widget_set_size(flex_box_get_base(box), 60, 40);
    Widget* a = widget_alloc(flex_box_get_base(box));
    Widget* b = widget_alloc(flex_box_get_base(box));
    widget_set_size(a, 10, 6);
    widget_set_size(b, 20, 8);
    flex_box_set_spacing(box, 2);
    layout(back_screen);
    EXPECT_EQ(lv_obj_get_x(obj_of(b)), 12); // a row by default

    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    layout(back_screen);
    // The content is 6 + 2 + 8 = 16 pixels high, so it starts at 12, and the second child follows
    // after 6 pixels and the gap, at 20.
    EXPECT_EQ(lv_obj_get_y(obj_of(a)), (40 - 16) / 2);
    EXPECT_EQ(lv_obj_get_y(obj_of(b)), (40 - 16) / 2 + 8);
    // Unlike FlexLayout, the box keeps the children's own widths and centres each by itself: (60 -
    // 10) / 2 = 25 and (60 - 20) / 2 = 20.
    EXPECT_EQ(lv_obj_get_x(obj_of(a)), 25);
    EXPECT_EQ(lv_obj_get_x(obj_of(b)), 20);
    flex_box_free(box);
}

/* ---- Programming errors ---- */

TEST_F(GuiModules, MisuseStopsTheSystem) {
    // Each statement runs in a child process that dies, so the modules allocated in it never
    // appear in this process and need no freeing.
    EXPECT_DEATH(canvas_alloc(front_screen, 0, 10), "kivo_check failed");
    EXPECT_DEATH(canvas_alloc(front_screen, 10, 0), "kivo_check failed");
    // An end without a begin before it; the nesting count must not go below zero.
    EXPECT_DEATH(canvas_draw_end(canvas_alloc(front_screen, 4, 4)), "kivo_check failed");
    EXPECT_DEATH(qr_code_set_data(qr_code_alloc(back_screen), nullptr), "kivo_check failed");
    // The smallest QR symbol is 21 modules wide, so 20 pixels cannot give even one pixel a module,
    // whatever the text.
    EXPECT_DEATH(
        {
            QRCode* qr = qr_code_alloc(back_screen);
            qr_code_set_size(qr, 20); // fewer pixels than a symbol has modules
            qr_code_set_data(qr, "a text much too long for twenty pixels");
        },
        "QR code encoding failed");
    EXPECT_DEATH(countdown_alloc(nullptr), "kivo_check failed");
    // The widget's parent is the screen and not the layout. Only a child of the layout itself may
    // be given a grow factor through it.
    EXPECT_DEATH(
        {
            FlexLayout* layout = flex_layout_alloc(back_screen, FlexLayoutTypeRow);
            flex_layout_set_child_widget_grow(layout, widget_alloc(back_screen), 1);
        },
        "kivo_check failed");
}

/* ---- Title cards, with pictures and animations on a simulated card ---- */

std::string anim_file(uint32_t frames, uint32_t w, uint32_t h, uint32_t fps) {
    std::string out;
    for(uint32_t v : {105u, 0u, fps, 1u, w, h, frames}) {
        // Writes each word low byte first, whatever the byte order of the machine running the
        // tests.
        for(int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    // Every byte of frame i is i, so the shown frame can be told from any pixel.
    for(uint32_t f = 0; f < frames; f++) out.append(static_cast<size_t>(w) * h, static_cast<char>(f));
    return out;
}

class GuiTitleCards : public GuiModules {
protected:
    void SetUp() override {
        GuiModules::SetUp();
        lv_storage_driver_init();
    }
    void TearDown() override {
        // The widgets go before the driver, so that no image is left that could still read its
        // file through it.
        lv_obj_clean(lv_display_get_screen_active(front->disp));
        lv_storage_driver_deinit();
        GuiModules::TearDown();
    }
    // The path is relative to the card's root; the modules see the same file under /ext/.
    void put(const char* path, const std::string& data) {
        storage_test::host_write(storage.ext() / path, data);
    }
    // Since anim_file fills frame i with the value i, the first byte of the canvas buffer is the
    // number of the frame on show.
    static int shown(AnimImage* a) {
        lv_obj_t* canvas = lv_obj_get_child(obj_of(anim_image_get_base(a)), 0);
        return static_cast<const uint8_t*>(lv_canvas_get_buf(canvas))[0];
    }

    // As a member it outlives SetUp and TearDown, so the storage service is there for as long as
    // the toolkit's driver is in use.
    storage_test::StorageService storage;
};

TEST_F(GuiTitleCards, TitleCardShowsIconAndWhiteTitle) {
    std::string bin;
    // Width 5, height 4 and stride 5, each as two bytes with the low one first, as in the picture
    // files of the GUI service tests. The 20 bytes appended next are the 5 * 4 pixels.
    const uint8_t header[] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, 5, 0, 4, 0, 5, 0, 0, 0};
    bin.assign(reinterpret_cast<const char*>(header), sizeof(header));
    bin.append(20, '\x80');
    put("icon_5x4.bin", bin);
    TitleCard* card = title_card_alloc(front_screen);
    EXPECT_TRUE(lv_obj_check_type(obj_of(title_card_get_base(card)), &title_card_class));
    title_card_set_icon(card, "/ext/icon_5x4.bin");
    std::string title = "Ready";
    title_card_set_title(card, title.c_str());
    // The caller's string is overwritten with one of the same length after the call. The label
    // must still read "Ready", so the card has to keep a copy and not the pointer.
    title.assign("gone!");
    layout(front_screen);
    lv_obj_t* icon = child(title_card_get_base(card), 0);
    lv_obj_t* label = child(title_card_get_base(card), 1);
    ASSERT_TRUE(lv_obj_check_type(label, &title_card_label_class));
    EXPECT_STREQ(lv_label_get_text(label), "Ready");
    EXPECT_TRUE(lv_color_eq(lv_obj_get_style_text_color(label, LV_PART_MAIN), lv_color_white()));
    EXPECT_EQ(lv_obj_get_width(icon), 5);
    // A centred row: icon then title, both centred across.
    lv_area_t icon_area, label_area;
    lv_obj_get_coords(icon, &icon_area);
    lv_obj_get_coords(label, &label_area);
    // x2 is the last column inside an area, so x2 + 1 equal to the next x1 means that icon and
    // title touch with no gap.
    EXPECT_EQ(icon_area.x2 + 1, label_area.x1);
    // The columns left over by icon and title are halved, and an odd one goes to the right.
    EXPECT_EQ(icon_area.x1, (72 - (icon_area.x2 - icon_area.x1 + 1) - (label_area.x2 - label_area.x1 + 1)) / 2);
    EXPECT_EQ(icon_area.y1, (16 - 4) / 2);

    // A file that cannot be loaded must not leave the old picture or an empty place.
    title_card_set_icon(card, "/ext/missing.bin");
    layout(front_screen);
    EXPECT_EQ(lv_obj_get_width(icon), 9); // the load-error icon
    title_card_free(card);
}

TEST_F(GuiTitleCards, AnimTitleCardWaveNudgesIconAndTitleThenHides) {
    put("apps_assets/gui/animations/wave_invitation_72x16.anim", anim_file(36, 4, 2, 10));
    put("icon.anim", anim_file(8, 3, 3, 10));
    AnimTitleCard* card = anim_title_card_alloc(front_screen);
    EXPECT_TRUE(lv_obj_check_type(obj_of(anim_title_card_get_base(card)), &anim_title_card_class));
    // The inner parts are turned back into AnimImage handles, which holds only while such a handle
    // is the toolkit object's own pointer.
    auto* wave = reinterpret_cast<AnimImage*>(child(anim_title_card_get_base(card), 0));
    auto* icon = reinterpret_cast<AnimImage*>(child(anim_title_card_get_base(card), 1));
    lv_obj_t* label = child(anim_title_card_get_base(card), 2);
    anim_title_card_set_icon(card, "/ext/icon.anim");
    anim_title_card_set_title(card, "Hi");
    EXPECT_STREQ(lv_label_get_text(label), "Hi");
    EXPECT_FALSE(widget_is_visible(anim_image_get_base(wave)));
    // Outside the layout the wave lies behind icon and title without taking room in their row.
    EXPECT_TRUE(lv_obj_has_flag(obj_of(anim_image_get_base(wave)), LV_OBJ_FLAG_IGNORE_LAYOUT));
    EXPECT_EQ(lv_obj_get_style_blend_mode(obj_of(anim_image_get_base(wave)), LV_PART_MAIN), LV_BLEND_MODE_ADDITIVE);

    // The icon is loaded stopped, and plays a range once.
    advance(500);
    // Five frame times at 10 frames a second have passed, so an icon that had started by itself
    // would be on another frame.
    EXPECT_EQ(shown(icon), 0);
    anim_title_card_run_icon_anim(card, 3, 5);
    EXPECT_EQ(shown(icon), 3);
    // Ten frame times for a range of three frames: the animation must stop on the last one, 5, and
    // neither start over nor run on to frame 7.
    advance(1000);
    EXPECT_EQ(shown(icon), 5);

    // The wave plays once; icon and title move with it, frame by frame.
    const int32_t expected[36] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    // The second round shows that the wave can be started again after it has hidden itself, from
    // frame 0 and with the same movement.
    for(int round = 0; round < 2; round++) {
        anim_title_card_run_background_anim(card);
        EXPECT_TRUE(widget_is_visible(anim_image_get_base(wave)));
        for(int frame = 0; frame < 36; frame++) {
            // A wave out of step makes every later comparison meaningless, so this check ends the
            // test while the others let it go on.
            ASSERT_EQ(shown(wave), frame) << "round " << round;
            EXPECT_EQ(lv_obj_get_style_translate_y(label, LV_PART_MAIN), expected[frame]) << "frame " << frame;
            EXPECT_EQ(lv_obj_get_style_translate_y(obj_of(anim_image_get_base(icon)), LV_PART_MAIN), expected[frame])
                << "frame " << frame;
            // Each step is one frame time of 100 ms. No time passes after frame 35, so the checks
            // behind the loop see the card at the very moment its last frame is reached.
            if(frame < 35) {
                EXPECT_TRUE(widget_is_visible(anim_image_get_base(wave))) << "frame " << frame;
                advance(100);
            }
        }
        // Hidden with its last frame.
        EXPECT_FALSE(widget_is_visible(anim_image_get_base(wave))) << "round " << round;
        EXPECT_EQ(lv_obj_get_style_translate_y(label, LV_PART_MAIN), 0);
    }
    anim_title_card_free(card);
}

/* ---- the themed look of the card modules ---- */

/* The same displays with the GUI's themes, as the service sets them. */
class GuiThemedCards : public GuiTitleCards {
protected:
    void SetUp() override {
        GuiTitleCards::SetUp();
        front_theme = lv_theme_front_alloc(front->disp);
        back_theme = lv_theme_back_alloc(back->disp);
        lv_display_set_theme(front->disp, front_theme);
        lv_display_set_theme(back->disp, back_theme);
        // The displays and their layer roots were made before the themes (the
        // service sets the themes first): give the screens their look now.
        lv_theme_apply(lv_display_get_screen_active(front->disp));
        lv_theme_apply(lv_display_get_screen_active(back->disp));
        std::string bin;
        const uint8_t header[] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, 8, 0, 8, 0, 8, 0, 0, 0};
        bin.assign(reinterpret_cast<const char*>(header), sizeof(header));
        for(int i = 0; i < 64; i++) bin.push_back((i / 8 + i % 8) % 2 ? '\xFF' : '\x40'); // a checker
        put("icon_8x8.bin", bin);
    }
    void TearDown() override {
        // The base class empties only the front screen before it closes the storage driver, and
        // here the back screen holds pictures too.
        lv_obj_clean(lv_display_get_screen_active(back->disp));
        GuiTitleCards::TearDown();
        // Objects and displays refer to their theme's styles, so the themes are freed only after
        // the base class has taken the screens down.
        lv_theme_front_free(front_theme);
        lv_theme_back_free(back_theme);
    }
    // Draws what has changed at once and compares the whole display with the stored picture of
    // that name, so anything left over from an earlier step would show up as a difference.
    void check(const std::string& name, lvtest::TestDisplay& display) {
        lv_refr_now(display.disp);
        EXPECT_TRUE(lvtest::matches_golden(name, display, GUI_MODULES_GOLDEN_DIR));
    }

    lv_theme_t* front_theme = nullptr;
    lv_theme_t* back_theme = nullptr;
};

TEST_F(GuiThemedCards, ProgressBarsTitleCardsAndTheQrCardLook) {
    struct Side {
        Widget* screen;
        lvtest::TestDisplay* display;
        const char* suffix;
        int32_t bar_width;
    } sides[] = {{front_screen, front.get(), "front", 60}, {back_screen, back.get(), "back", 120}};
    for(const Side& side : sides) {
        ProgressBar* bar = progress_bar_alloc(side.screen);
        widget_set_size(progress_bar_get_base(bar), side.bar_width, 6);
        widget_set_align(progress_bar_get_base(bar), AlignCenter);
        progress_bar_set_value(bar, 40);
        check(std::string("progress_bar_") + side.suffix, *side.display);
        // Freed before the card is made, so that each stored picture shows one module alone.
        progress_bar_free(bar);

        TitleCard* card = title_card_alloc(side.screen);
        // Covering the whole screen makes the stored picture show how the card centres its row on
        // each display size.
        widget_set_size(title_card_get_base(card), widget_get_width(side.screen), widget_get_height(side.screen));
        title_card_set_icon(card, "/ext/icon_8x8.bin");
        title_card_set_title(card, "Focus");
        check(std::string("title_card_") + side.suffix, *side.display);
        title_card_free(card);
    }
    QRCode* qr = qr_code_alloc(back_screen);
    widget_set_align(qr_code_get_base(qr), AlignCenter);
    // The 19 bytes of text need a symbol of 25 modules. At 2 pixels each it is 50 pixels wide,
    // with 4 left on every side.
    qr_code_set_size(qr, 58);
    qr_code_set_data(qr, "http://plumo.local/");
    check("qr_code_back", *back);
    qr_code_free(qr);
}

/* ---- The settings applications' status view, styled by rules it registers with the themes ---- */

TEST_F(GuiThemedCards, StatusViewTakesItsLookFromEachDisplaysTheme) {
    struct Side {
        Widget* screen;
        lvtest::TestDisplay* display;
        const char* name;
        const char* header;
        const char* additional; // the front shows a header only: both would sit at one place
        uint32_t additional_color;
    } sides[] = {
        {front_screen, front.get(), "status_view_front", "Look at back\nscreen", "", 0x666666},
        {back_screen, back.get(), "status_view_back", "Connecting...", "Might take a while", 0xAAAAAA},
    };
    for(const Side& side : sides) {
        StatusView* view = status_view_alloc(side.screen);
        status_view_set_icon(view, "/ext/icon_8x8.bin");
        status_view_set_header(view, side.header);
        status_view_set_additional_text(view, side.additional);
        lv_obj_t* base = widget_get_obj(status_view_get_base(view));
        // Child 0 is the icon; the header and the additional text follow it in that order.
        lv_obj_t* header = lv_obj_get_child(base, 1);
        lv_obj_t* additional = lv_obj_get_child(base, 2);
        // The conversion sets the top byte to full opacity, so the mask leaves just the colour.
        // The header is white on both displays, while the additional text has a grey of its own on
        // each.
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(header, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(additional, LV_PART_MAIN)) & 0xFFFFFF,
                  side.additional_color);
        check(side.name, *side.display);
        status_view_free(view);
    }
}

} // namespace
