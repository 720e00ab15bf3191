// The focus application's widgets, themes and settings: texts, geometry and
// animation values at chosen times on the toolkit's test clock.
#include "vorn_app_fixture.h"

#include <anim_menu.h>
#include <overview_label.h>
#include <progress_view.h>
#include <summary_label.h>
#include <summary_view.h>
#include <theme_picker.h>
#include <timer_indicator.h>
#include <timer_label.h>
#include <transition_overlay.h>

#include <cstring>

namespace vorn_test {
namespace {

/* The toolkit steps its animations once a display refresh period: a value is
 * due one period after its time at the latest. */
constexpr uint32_t frame = LV_DEF_REFR_PERIOD;

// Compares blue, green and red separately, with the tolerance inclusive. For 0xFFB0BB and 24, a
// green of 152 to 200 passes, since 0xB0 is 176. Widening to int first keeps the differences
// signed.
bool near_color(uint32_t actual, uint32_t expected, int tolerance) {
    for(int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xFF);
        int e = static_cast<int>((expected >> shift) & 0xFF);
        if(a - e > tolerance || e - a > tolerance) return false;
    }
    return true;
}

// Puts widgets straight on the front display's active screen, without starting the application. A
// test moves time itself with advance() and then reads the toolkit objects inside the widget.
class VornWidgets : public VornAppTest {
protected:
    void SetUp() override {
        VornAppTest::SetUp();
        front_screen = reinterpret_cast<Widget*>(lv_display_get_screen_active(front->disp));
    }
    // Deletes whatever a test left on the screen, for instance after an assertion returned early,
    // while the display still exists.
    void TearDown() override {
        lv_obj_clean(lv_display_get_screen_active(front->disp));
        VornAppTest::TearDown();
    }
    static lv_obj_t* obj(Widget* widget) {
        return widget_get_obj(widget);
    }
    // The toolkit computes sizes and positions lazily, so a test calls this before reading
    // geometry that has just changed. It starts from the screen because an object's size can
    // depend on its parents.
    static void layout(lv_obj_t* o) {
        lv_obj_update_layout(lv_obj_get_screen(o));
    }
    Widget* front_screen = nullptr;
};

// Walks the label's object tree: child 1 of the base is the text column (child 0 is the
// background), the column's child 0 is the row, and the row holds the main text and then the
// seconds. A change of that order breaks the lookups in these tests.
lv_obj_t* seconds_label(TimerLabel* label) {
    lv_obj_t* column = lv_obj_get_child(widget_get_obj(timer_label_get_base(label)), 1);
    return lv_obj_get_child(lv_obj_get_child(column, 0), 1);
}

/* Runs the body on a thread of the focus application's id ("/data" is its folder). */
int32_t run_as_vorn(int32_t (*body)(void*)) {
    // Blocks until the body has returned. The application id is set before the start so that the
    // body runs under it from its first line, and the return code is read before the thread is
    // freed.
    KivoThread* thread = kivo_thread_alloc_ex("VornSettings", 65536, body, nullptr);
    kivo_thread_set_appid(thread, "vorn");
    kivo_thread_start(thread);
    kivo_thread_join(thread);
    int32_t result = kivo_thread_get_return_code(thread);
    kivo_thread_free(thread);
    return result;
}

// The cases sit on both sides of each change of format. Below 3600 s the main text is minutes and
// seconds; from there it is hours and minutes, with the seconds in a label of their own. At 36000
// s the hours take two digits and the condensed font comes in. One label runs through all cases,
// so the seconds must also reappear after being hidden.
TEST_F(VornWidgets, TimerLabelFormatsTheTimeLeft) {
    struct Case {
        uint32_t seconds;
        const char* main;
        const char* seconds_text; /* null: hidden */
        GuiFont font;
    };
    const Case cases[] = {
        {59, "00:59", nullptr, GuiFontArkNumeralsRegular10},
        {3599, "59:59", nullptr, GuiFontArkNumeralsRegular10},
        {3600, "1:00", "00", GuiFontArkNumeralsRegular10},
        {35999, "9:59", "59", GuiFontArkNumeralsRegular10},
        {36000, "10:00", "00", GuiFontArkNumeralsCondensed10},
    };
    TimerLabel* label = timer_label_alloc(front_screen);
    for(const Case& c : cases) {
        timer_label_set_time(label, c.seconds);
        lv_obj_t* column = lv_obj_get_child(obj(timer_label_get_base(label)), 1);
        lv_obj_t* main = lv_obj_get_child(lv_obj_get_child(column, 0), 0);
        EXPECT_STREQ(lv_label_get_text(main), c.main) << c.seconds;
        EXPECT_EQ(lv_obj_get_style_text_font(main, LV_PART_MAIN), gui_font_to_lvgl(c.font)) << c.seconds;
        lv_obj_t* seconds = seconds_label(label);
        EXPECT_EQ(lv_obj_has_flag(seconds, LV_OBJ_FLAG_HIDDEN), c.seconds_text == nullptr) << c.seconds;
        if(c.seconds_text) {
            EXPECT_STREQ(lv_label_get_text(seconds), c.seconds_text);
        }
    }
    timer_label_free(label);
}

TEST_F(VornWidgets, TimerLabelWarnsOfTheEndInItsColours) {
    TimerLabel* label = timer_label_alloc(front_screen);
    timer_label_set_preset(label, &timer_label_preset_work);
    lv_obj_t* column = lv_obj_get_child(obj(timer_label_get_base(label)), 1);
    lv_obj_t* main = lv_obj_get_child(lv_obj_get_child(column, 0), 0);
    // The conversion puts 0xFF in the top byte; the mask leaves the plain RGB value for
    // comparison.
    auto color = [&] { return lv_color_to_u32(lv_obj_get_style_text_color(main, LV_PART_MAIN)) & 0xFFFFFF; };

    timer_label_set_time(label, 5);
    EXPECT_EQ(color(), 0xFFFFFFU);
    // At 4 s a fade from white to the base colour over 1000 ms.
    timer_label_set_time(label, 4);
    // Half way from 0xFFFFFF to 0xFF6077, green is (255 + 96) / 2, about 0xB0, and blue (255 +
    // 119) / 2 = 0xBB. The tolerance of 24 allows for the clock moving in refresh steps.
    advance(500);
    EXPECT_TRUE(near_color(color(), 0xFFB0BB, 24)) << std::hex << color();
    advance(500 + frame);
    EXPECT_EQ(color(), 0xFF6077U);
    // From 3 s one blink a second: towards the blink colour in 333 ms, back in 667 ms.
    timer_label_set_time(label, 3);
    advance(333);
    EXPECT_TRUE(near_color(color(), 0x8B2939, 12)) << std::hex << color();
    // The blink has two legs, and each may finish one refresh period late, hence two extra frames.
    advance(667 + 2 * frame);
    EXPECT_TRUE(near_color(color(), 0xFF6077, 4)) << std::hex << color();
    timer_label_free(label);
}

TEST_F(VornWidgets, TimerLabelHidesBySlidingItsBackgroundAndFadingItsText) {
    TimerLabel* label = timer_label_alloc(front_screen);
    lv_obj_t* base = obj(timer_label_get_base(label));
    lv_obj_t* background = lv_obj_get_child(base, 0);
    lv_obj_t* column = lv_obj_get_child(base, 1);
    timer_label_enable_background(label, true);
    timer_label_hide(label, true);
    // The text is already gone at 333 ms plus a frame, while the background is still on its way
    // from 0 to 40 px. The slide takes about twice as long as the fade, so the next step of 334 ms
    // completes it.
    advance(333 + frame);
    EXPECT_EQ(lv_obj_get_style_opa(column, LV_PART_MAIN), LV_OPA_TRANSP);
    EXPECT_GT(lv_obj_get_x(background), 20); // the curve is past its middle early
    EXPECT_LT(lv_obj_get_x(background), 40);
    advance(334);
    EXPECT_EQ(lv_obj_get_x(background), 40);
    // Appearing, the text waits 250 ms.
    timer_label_show(label, true);
    // Stops one frame before the wait is over, so the text must still be fully transparent.
    advance(250 - frame);
    EXPECT_EQ(lv_obj_get_style_opa(column, LV_PART_MAIN), LV_OPA_TRANSP);
    // Since the start of showing, 583 ms and one frame have now passed: the wait of 250 ms, a fade
    // of 333 ms and a frame of slack.
    advance(333 + 2 * frame);
    EXPECT_EQ(lv_obj_get_style_opa(column, LV_PART_MAIN), LV_OPA_COVER);
    // The background needs longer than the text here too; at 683 ms and a frame it must be back at
    // 0.
    advance(100);
    EXPECT_EQ(lv_obj_get_x(background), 0);
    timer_label_free(label);
}

TEST_F(VornWidgets, TimerIndicatorNarrowsFromInfiniteOverItsTransition) {
    TimerIndicator* indicator = timer_indicator_alloc(front_screen);
    lv_obj_t* base = obj(timer_indicator_get_base(indicator));
    // A preset with a plain image 41 px wide, so that the final width comes from the picture alone
    // and no progress layer takes part.
    const TimerIndicatorPreset still = {nullptr, nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0,
                                        "/ext/apps_assets/vorn/images/indicator_vorn_41x16.bin"};
    timer_indicator_set_preset(indicator, &still, &timer_indicator_transition_from_infinite);
    layout(base);
    EXPECT_EQ(lv_obj_get_width(base), 70);
    advance(333);
    // Half way through the 666 ms, a straight line from 70 to 41 px would give about 55. The
    // bounds of 45 and 60 leave room for easing and refresh steps.
    layout(base);
    int32_t middle = lv_obj_get_width(base);
    EXPECT_LT(middle, 60);
    EXPECT_GT(middle, 45);
    // Brings the time to one frame and 1 ms before the end. The width has all but arrived, yet the
    // transition is still the one that sets it.
    advance(333 - frame - 1);
    layout(base);
    EXPECT_LE(lv_obj_get_width(base), 41);
    EXPECT_GE(lv_obj_get_width(base), 39);
    // At the end the preset's layers come, the width follows them.
    advance(2 * frame);
    layout(base);
    EXPECT_EQ(lv_obj_get_width(base), 41);
    timer_indicator_free(indicator);
}

TEST_F(VornWidgets, TimerIndicatorSlotTextMovesTheProgressLayer) {
    char text[TIMER_INDICATOR_SLOT_TEXT_SIZE];
    // Work: 0 to 38 px across; half way is 19.
    timer_indicator_format_slot(text, sizeof(text), TimerIndicatorProgressDirectionHorizontal, 0 + 38 * 0.5f);
    EXPECT_STREQ(text, "{ \"hor_offset\": {  \"p\": {   \"k\": [     19.00,     0.00   ]}}}");
    timer_indicator_format_slot(text, sizeof(text), TimerIndicatorProgressDirectionVertical, 22 * 0.25f);
    EXPECT_STREQ(text, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     5.50   ]}}}");
    // The value 2 is neither direction and must abort. The death check runs the call in a child
    // process, so this test carries on afterwards.
    EXPECT_DEATH(timer_indicator_format_slot(text, sizeof(text), static_cast<TimerIndicatorProgressDirection>(2), 1),
                 "Invalid TimerIndicatorProgressDirection value");

    // On the work preset, through the Lottie layer.
    TimerIndicator* indicator = timer_indicator_alloc(front_screen);
    // The preset comes first because it decides the direction and the distance that a progress of
    // 0.5 is turned into; here the result is the same 19 px as above.
    timer_indicator_set_preset(indicator, &timer_indicator_preset_work, nullptr);
    timer_indicator_set_progress(indicator, 0.5f);
    EXPECT_STREQ(timer_indicator_get_slot_text(indicator),
                 "{ \"hor_offset\": {  \"p\": {   \"k\": [     19.00,     0.00   ]}}}");
    timer_indicator_free(indicator);
}

// A view for n cycles has 2n - 1 bars, longer ones alternating with shorter ones: 3 cycles give 5
// bars, 8 give 15. The widths are whole pixels that must come out exactly as listed.
TEST_F(VornWidgets, ProgressViewBarsFillTheRow) {
    struct Case {
        uint32_t cycles;
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        {1, {72}},
        {2, {31, 8, 31}},
        {3, {18, 7, 18, 7, 18}},
        {8, {6, 3, 6, 3, 6, 3, 6, 3, 6, 3, 6, 3, 6, 3, 6}},
    };
    for(const Case& c : cases) {
        // A new view for each case, so no bars from the previous count can be picked up.
        ProgressView* view = progress_view_alloc(front_screen);
        progress_view_set_progress(view, 0, c.cycles, false);
        layout(obj(progress_view_get_base(view)));
        ASSERT_EQ(progress_view_get_bar_count(view), c.widths.size());
        int32_t right = 0;
        for(uint32_t i = 0; i < c.widths.size(); i++) {
            lv_obj_t* bar = progress_view_get_bar(view, i);
            EXPECT_EQ(lv_obj_get_width(bar), c.widths[i]) << c.cycles << " cycles, bar " << i;
            EXPECT_EQ(lv_obj_get_height(bar), 3);
            right = lv_obj_get_x(bar) + lv_obj_get_width(bar);
        }
        // The five bars add up to 68 px, so a right edge at 72 shows that the other 4 px are
        // spacing before the last bar ends.
        if(c.cycles == 3) {
            EXPECT_EQ(right, 72);
        }
        progress_view_free(view);
    }
    ProgressView* view = progress_view_alloc(front_screen);
    // Zero cycles is a broken precondition and must abort. The empty pattern accepts any message.
    // The abort happens in a child process, so the view here is intact and still has to be freed.
    EXPECT_DEATH(progress_view_set_progress(view, 0, 0, false), "");
    progress_view_free(view);
}

TEST_F(VornWidgets, ProgressViewBlinksTheComingBar) {
    ProgressView* view = progress_view_alloc(front_screen);
    // With the progress at bar 0 and blinking on, the bar that blinks is the next one, index 1.
    progress_view_set_progress(view, 0, 3, true);
    lv_obj_t* coming = progress_view_get_bar(view, 1);
    auto color = [&] { return lv_color_to_u32(lv_obj_get_style_bg_color(coming, LV_PART_MAIN)) & 0xFFFFFF; };
    EXPECT_EQ(color(), 0x656C6FU);
    // The blink is at its green peak after 1500 ms and back at grey after another 1500, so one
    // round takes 3000 ms.
    advance(1000 + 500);
    EXPECT_TRUE(near_color(color(), 0x00FB91, 12)) << std::hex << color();
    advance(1500 + frame);
    EXPECT_TRUE(near_color(color(), 0x656C6F, 4)) << std::hex << color();
    progress_view_free(view);
}

// The callback counts its calls through the context pointer, so the test can tell a report that
// came once from one that came too early or twice.
TEST_F(VornWidgets, SummaryViewLightsItsBarsThenReports) {
    SummaryView* view = summary_view_alloc(front_screen);
    int completed = 0;
    summary_view_set_completed_callback(view, [](void* c) { ++*static_cast<int*>(c); }, &completed);
    summary_view_set_cycles_count(view, 3);
    layout(obj(summary_view_get_base(view)));
    ASSERT_EQ(summary_view_get_bar_count(view), 3U);
    // Integer division: 70 / 3 gives bars of 23 px, and the remainder is not handed out.
    EXPECT_EQ(lv_obj_get_width(summary_view_get_bar(view, 0)), 70 / 3);
    EXPECT_EQ(lv_obj_get_height(summary_view_get_bar(view, 0)), 7);
    advance(500);
    EXPECT_EQ(lv_obj_get_style_opa(summary_view_get_bar(view, 0), LV_PART_MAIN), LV_OPA_TRANSP);

    // The counter runs 1000 ms; the last bar fades in over 500 ms after it reaches it.
    advance(1400);
    EXPECT_GT(lv_obj_get_style_opa(summary_view_get_bar(view, 0), LV_PART_MAIN), 0);
    EXPECT_EQ(completed, 0);
    advance(100 + 2 * frame);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(lv_obj_get_style_opa(summary_view_get_bar(view, 2), LV_PART_MAIN), LV_OPA_COVER);
    summary_view_free(view);

    // A large count does not get one bar per cycle: 35 cycles are shown with 10 bars.
    SummaryView* many = summary_view_alloc(front_screen);
    summary_view_set_cycles_count(many, 35);
    EXPECT_EQ(summary_view_get_bar_count(many), 10U);
    summary_view_free(many);
}

// Child 0 of the base is the row with the count, child 1 the other text. A switch exchanges them
// in 250 ms, and one animated value from 0 to 255 drives both the opacity and the vertical shift.
TEST_F(VornWidgets, SummaryLabelDropsTheNewTextFromAbove) {
    SummaryLabel* label = summary_label_alloc(front_screen);
    summary_label_set_cycles_count(label, 4);
    lv_obj_t* base = obj(summary_label_get_base(label));
    lv_obj_t* row = lv_obj_get_child(base, 0);
    lv_obj_t* text = lv_obj_get_child(base, 1);
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(row, 1)), "4/4");
    EXPECT_EQ(lv_obj_get_style_opa(row, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_opa(text, LV_PART_MAIN), LV_OPA_TRANSP);
    summary_label_switch_display(label);
    advance(125);
    // Ease in and out: half the value at half the time; shifts round toward zero.
    int32_t value = lv_obj_get_style_opa(text, LV_PART_MAIN);
    EXPECT_GT(value, 64);
    EXPECT_LT(value, 192);
    // Both shifts follow from the opacity. At 128 the text is at (128 - 255) / 32 = -3 and the row
    // at -128 / 32 = -4: the text comes down to 0 while the row moves up and away, at most 7 px.
    EXPECT_EQ(lv_obj_get_style_translate_y(text, LV_PART_MAIN), (value - 255) / 32);
    EXPECT_EQ(lv_obj_get_style_translate_y(row, LV_PART_MAIN), -value / 32);
    advance(125 + frame);
    EXPECT_EQ(lv_obj_get_style_translate_y(text, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_opa(row, LV_PART_MAIN), LV_OPA_TRANSP);
    // The roles swap: the next switch brings the count back.
    summary_label_switch_display(label);
    advance(250 + frame);
    EXPECT_EQ(lv_obj_get_style_opa(row, LV_PART_MAIN), LV_OPA_COVER);
    summary_label_free(label);
}

TEST_F(VornWidgets, TransitionOverlayFreezesThenRevealsTheNewPicture) {
    TransitionOverlay* overlay = transition_overlay_alloc(front_screen);
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeColor;
    // Two phases of 200 ms: first the frozen picture stays, then it is hidden and the cover
    // reveals what lies beneath.
    preset.timings = {200, 200};
    preset.mask.color = Color{0, 0, 0, 255};
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_start(overlay); // not shown: nothing
    EXPECT_FALSE(transition_overlay_is_shown(overlay));
    transition_overlay_show(overlay);
    lv_obj_t* base = obj(transition_overlay_get_base(overlay));
    lv_obj_t* snapshot = lv_obj_get_child(base, 0);
    EXPECT_FALSE(lv_obj_has_flag(base, LV_OBJ_FLAG_HIDDEN));
    transition_overlay_start(overlay);
    // Checks the snapshot one frame before the first phase ends, and below one frame after it.
    advance(200 - frame);
    EXPECT_FALSE(lv_obj_has_flag(snapshot, LV_OBJ_FLAG_HIDDEN));
    advance(2 * frame);
    EXPECT_TRUE(lv_obj_has_flag(snapshot, LV_OBJ_FLAG_HIDDEN));
    // By 400 ms and two frames the whole overlay is hidden. The snapshot's own hidden flag is
    // cleared again, so the overlay is ready for another show.
    advance(200 + frame);
    EXPECT_TRUE(lv_obj_has_flag(base, LV_OBJ_FLAG_HIDDEN));
    EXPECT_FALSE(lv_obj_has_flag(snapshot, LV_OBJ_FLAG_HIDDEN));
    EXPECT_FALSE(transition_overlay_is_shown(overlay));

    // A mask needs a blend that lets the picture through.
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.mask.anim_path = "/ext/apps_assets/vorn/animations/transition_skip_72x16.anim";
    transition_overlay_set_preset(overlay, &preset);
    // Showing is accepted with this preset; the blend mode is checked at the start, which must
    // abort. That happens in a child process, so the overlay here never starts and can be freed.
    transition_overlay_show(overlay);
    EXPECT_DEATH(transition_overlay_start(overlay), "Invalid TransitionOverlayBlendMode value");
    transition_overlay_free(overlay);
}

// Each item owns a run of 120 idle frames followed by 10 transition frames, 130 together. Item 1
// therefore idles from 130 to 249 and leaves from 250 to 259, both ends included; item 0 leaves
// from 120.
TEST_F(VornWidgets, AnimMenuRangesAndKeys) {
    AnimMenuRange idle = anim_menu_idle_range(1, 120, 10);
    AnimMenuRange away = anim_menu_transition_range(1, 120, 10);
    EXPECT_EQ(idle.begin, 130U);
    EXPECT_EQ(idle.end, 249U);
    EXPECT_EQ(away.begin, 250U);
    EXPECT_EQ(away.end, 259U);
    EXPECT_EQ(anim_menu_transition_range(0, 120, 10).begin, 120U);

    AnimMenu* menu = anim_menu_alloc(front_screen);
    EXPECT_TRUE(anim_menu_set_source(menu, "/ext/apps_assets/vorn/animations/start_menu_31x16.anim", 120, 10));
    std::vector<uint32_t> chosen;
    anim_menu_set_callback(menu, [](void* c, uint32_t i) { static_cast<std::vector<uint32_t>*>(c)->push_back(i); },
                           &chosen);
    // Returns whether the menu consumed the key, which is checked apart from what the key did.
    auto press = [&](InputKey key) {
        InputEvent event = {static_cast<uint8_t>(key), InputTypeShort, 0, 0};
        return widget_input(anim_menu_get_base(menu), &event);
    };
    EXPECT_TRUE(press(InputKeyDown)); // nothing below item 0, still consumed
    EXPECT_EQ(anim_menu_get_index(menu), 0U);
    EXPECT_TRUE(press(InputKeyUp));
    EXPECT_EQ(anim_menu_get_index(menu), 1U);
    // Ok and Start both choose the current item, so index 1 is reported twice. Back is not
    // consumed, which leaves it for someone else to handle.
    EXPECT_TRUE(press(InputKeyOk));
    EXPECT_TRUE(press(InputKeyStart));
    EXPECT_FALSE(press(InputKeyBack));
    EXPECT_EQ(chosen, (std::vector<uint32_t>{1, 1}));
    anim_menu_free(menu);
}

TEST_F(VornWidgets, OverviewLabelFormatsItsMinutes) {
    char text[16];
    // Under an hour the text is minutes with an m, whole hours get an h, and the rest is hours and
    // two-digit minutes: 481 is 8 * 60 + 1, shown as 8:01.
    const std::pair<uint32_t, const char*> cases[] = {{5, "5m"}, {59, "59m"}, {60, "1h"}, {90, "1:30"}, {120, "2h"},
                                                      {481, "8:01"}};
    for(const auto& [minutes, expected] : cases) {
        overview_label_format_minutes(text, sizeof(text), minutes);
        EXPECT_STREQ(text, expected) << minutes;
    }
}

TEST_F(VornWidgets, LabelCycleOfAThemeShowsTheTimeFiveSecondsInTwenty) {
    // One-second ticks from the start of a work interval of 100 s.
    uint32_t reference = 0;
    std::string shown;
    for(uint32_t elapsed = 0; elapsed < 45; elapsed++) {
        VornLabelCycle action = vorn_scene_timer_label_cycle(elapsed, reference, 100 - elapsed);
        // The caller keeps the reference point and moves it to each hide. Hides fall at 0, 20 and
        // 40 and shows at 15 and 35, that is 15 s after the reference, with the next hide 20 s
        // after it. The time left stays at 56 s or more, so the end of the interval plays no part
        // in this loop.
        if(action == VornLabelCycleHide) reference = elapsed;
        shown += action == VornLabelCycleShow ? 'S' : action == VornLabelCycleHide ? 'H' : '.';
    }
    EXPECT_EQ(shown, "H..............S....H..............S....H....");
    // A reference point ahead of the time (just after +5 min) matches nothing.
    EXPECT_EQ(vorn_scene_timer_label_cycle(10, 13, 300), VornLabelCycleNone);
    // With 3 s left the label is shown even though the reference point is ahead of the time: the
    // end of the interval takes precedence over the cycle.
    EXPECT_EQ(vorn_scene_timer_label_cycle(10, 13, 3), VornLabelCycleShow);
}

// Values go to the nearest step and are held within the limits: with a step of 5, 7 becomes 5 and
// 8 becomes 10. UINT32_MAX must give the maximum; read as a signed number it would be -1 and end
// up at the minimum.
TEST_F(VornWidgets, SetUpEditorsShowValuesInRangeAndOnStep) {
    struct Case {
        uint32_t value;
        int32_t min, max, step, shown;
    };
    const Case cases[] = {
        {7, 5, 480, 5, 5}, {8, 5, 480, 5, 10}, {0, 5, 480, 5, 5}, {481, 5, 480, 5, 480}, {5000, 5, 1440, 5, 1440},
        {0, 2, 35, 1, 2}, {40, 2, 35, 1, 35}, {25, 5, 1440, 5, 25}, {UINT32_MAX, 5, 480, 5, 480},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(vorn_scene_setup_timer_editor_value(c.value, c.min, c.max, c.step), c.shown) << c.value;
    }
}

TEST_F(VornWidgets, ThemesReadInOrderAndFallBack) {
    // A folder with both kinds of background shows which is preferred: the image wins over the
    // animation.
    write_card_file("apps_assets/vorn/themes/both/bg.png", read_card_file("apps_assets/vorn/themes/keep_out/bg.bin"));
    write_card_file("apps_assets/vorn/themes/both/bg.anim", "x");
    write_card_file("apps_assets/vorn/themes/moving/bg.anim", "x");
    write_card_file("apps_assets/vorn/themes/empty/readme.txt", "x");
    // A card folder that takes the built-in theme's name. Reading "default" must still give the
    // built-in background, not this image.
    write_card_file("apps_assets/vorn/themes/default/bg.png", "x");
    // The two lengths around the limit: a name of 63 characters is accepted, one of 64 refused.
    write_card_file("apps_assets/vorn/themes/" + std::string(64, 'n') + "/bg.png", "x");
    write_card_file("apps_assets/vorn/themes/" + std::string(63, 'm') + "/bg.png", "x");

    VornTheme* theme = vorn_theme_alloc();
    VornThemeInfo info;
    struct Case {
        const char* name;
        bool read;
        VornThemeFileType type;
        const char* path;
    };
    // Named variables because the cases keep pointers into these strings.
    const std::string long_63 = std::string(63, 'm');
    const std::string long_64 = std::string(64, 'n');
    const Case cases[] = {
        {"keep_out", true, VornThemeFileTypeImage, "/ext/apps_assets/vorn/themes/keep_out/bg.bin"},
        {"both", true, VornThemeFileTypeImage, "/ext/apps_assets/vorn/themes/both/bg.png"},
        {"moving", true, VornThemeFileTypeAnimImage, "/ext/apps_assets/vorn/themes/moving/bg.anim"},
        {"default", true, VornThemeFileTypeAnimImage, VORN_THEME_DEFAULT_BG_PATH},
        {"empty", false, VornThemeFileTypeAnimImage, nullptr},
        {"missing", false, VornThemeFileTypeAnimImage, nullptr},
        {"../vorn", false, VornThemeFileTypeAnimImage, nullptr},
        {long_64.c_str(), false, VornThemeFileTypeAnimImage, nullptr},
        {long_63.c_str(), true, VornThemeFileTypeImage, nullptr},
    };
    for(const Case& c : cases) {
        // Back to the built-in theme before each read, so a refused name can be seen to have left
        // the theme as it was. Refused are a folder without a background, a missing folder, a name
        // that climbs out of the themes folder and one that is too long.
        vorn_theme_set_default(theme);
        EXPECT_EQ(vorn_theme_read(theme, c.name), c.read) << c.name;
        vorn_theme_get_info(theme, &info);
        if(c.read) {
            EXPECT_STREQ(info.name, c.name);
            EXPECT_EQ(info.bg_type, c.type) << c.name;
            if(c.path) {
                EXPECT_STREQ(info.bg_path, c.path);
            }
        } else {
            EXPECT_TRUE(vorn_theme_is_default(theme)) << c.name << ": unchanged";
        }
    }

    ThemePickerModel* model = theme_picker_model_alloc();
    theme_picker_model_fill_from_card(model);
    std::vector<std::string> names;
    for(uint32_t i = 0; i < theme_picker_model_get_item_count(model); i++) {
        names.push_back(vorn_theme_get_name(theme_picker_model_get_item(model, i)));
    }
    // The built-in theme first, then the card's in directory order; the folder
    // named "default" never, too long names never.
    ASSERT_EQ(names.size(), 5U);
    EXPECT_EQ(names[0], "default");
    // Directory order is not fixed, so all but the first name are sorted before comparing. The
    // first stays in place because its position is part of what is tested.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default", "both", "keep_out", long_63, "moving"}));
    vorn_theme_read(theme, "moving");
    int32_t index = theme_picker_model_get_item_index(model, theme);
    // Index 0 is the built-in theme, so a theme found on the card must have a higher one. The item
    // at that index is then read back to confirm the match.
    ASSERT_GT(index, 0);
    EXPECT_STREQ(vorn_theme_get_name(theme_picker_model_get_item(model, static_cast<uint32_t>(index))), "moving");
    theme_picker_model_free(model);
    vorn_theme_free(theme);
}

// With two themes, Up goes from 0 to 1 and then wraps to 0, and Down wraps from 0 to 1. The
// callback reports each move as it happens. Ok is not consumed and reports nothing.
TEST_F(VornWidgets, ThemePickerWrapsBothWays) {
    ThemePickerModel* model = theme_picker_model_alloc();
    theme_picker_model_fill_from_card(model);
    ASSERT_EQ(theme_picker_model_get_item_count(model), 2U);
    ThemePicker* picker = theme_picker_alloc(front_screen);
    theme_picker_set_model(picker, model);
    std::vector<uint32_t> chosen;
    theme_picker_set_callback(picker, [](void* c, uint32_t i) { static_cast<std::vector<uint32_t>*>(c)->push_back(i); },
                              &chosen);
    for(InputKey key : {InputKeyUp, InputKeyUp, InputKeyDown, InputKeyOk}) {
        InputEvent event = {static_cast<uint8_t>(key), InputTypeShort, 0, 0};
        EXPECT_EQ(widget_input(theme_picker_get_base(picker), &event), key != InputKeyOk);
    }
    EXPECT_EQ(chosen, (std::vector<uint32_t>{1, 0, 1}));
    // The picker was given the model, so it is freed first.
    theme_picker_free(picker);
    theme_picker_model_free(model);
}

// Key names match in any case, and a version of 0.9 counts as 0. Refused are another version, a
// version in quotes, a theme that is not a string or is absent, a top level that is not an object,
// JSON cut short and empty text.
TEST_F(VornWidgets, SettingsFilesAreReadStrictly) {
    struct Case {
        const char* text;
        bool parsed;
        const char* theme;
    };
    const std::string name_63 = "{\"version\": 0, \"theme\": \"" + std::string(63, 'a') + "\"}";
    const std::string name_64 = "{\"version\": 0, \"theme\": \"" + std::string(64, 'a') + "\"}";
    const Case cases[] = {
        {"{\"version\": 0, \"theme\": \"keep_out\"}", true, "keep_out"},
        {"{\"VERSION\": 0.9, \"Theme\": \"x\"}", true, "x"},
        {name_63.c_str(), true, nullptr},
        {name_64.c_str(), false, nullptr},
        {"{\"version\": 1, \"theme\": \"x\"}", false, nullptr},
        {"{\"version\": \"0\", \"theme\": \"x\"}", false, nullptr},
        {"{\"version\": 0, \"theme\": 5}", false, nullptr},
        {"{\"version\": 0}", false, nullptr},
        {"[]", false, nullptr},
        {"{\"version\": 0, \"theme\": \"x\"", false, nullptr},
        {"", false, nullptr},
    };
    for(const Case& c : cases) {
        VornSettings settings = {};
        // A recognisable old value: after a refused text it must still be there, so parsing may
        // not write the name before the whole text is accepted.
        snprintf(settings.theme_name, sizeof(settings.theme_name), "before");
        EXPECT_EQ(vorn_settings_parse(&settings, c.text), c.parsed) << c.text;
        if(!c.parsed) {
            EXPECT_STREQ(settings.theme_name, "before");
        }
        if(c.parsed && c.theme) {
            EXPECT_STREQ(settings.theme_name, c.theme);
        }
        // The accepted 63-character name must arrive whole; its length is compared, so a cut would
        // show.
        if(c.parsed && !c.theme) {
            EXPECT_EQ(strlen(settings.theme_name), 63U);
        }
    }

    // Saved as indented JSON and read back, in the caller's data folder.
    int32_t result = run_as_vorn([](void*) -> int32_t {
        VornSettings settings = {};
        snprintf(settings.theme_name, sizeof(settings.theme_name), "keep_out");
        if(!vorn_settings_save(&settings, VornSettingsProfileIdCustom)) return 1;
        VornSettings loaded = {};
        if(!vorn_settings_load(&loaded, VornSettingsProfileIdCustom)) return 2;
        return strcmp(loaded.theme_name, "keep_out") == 0 ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    // Compares the exact bytes, so a change of key order, indentation or spacing in the saved file
    // fails here. The path is the card's view of the folder the application saved into.
    EXPECT_EQ(read_card_file("apps_data/vorn/settings_custom.json"),
              "{\n\t\"version\":\t0,\n\t\"theme\":\t\"keep_out\"\n}");
    // The value 2 has no settings file, and asking for its path must abort instead of returning
    // something usable.
    EXPECT_DEATH(vorn_settings_get_path(static_cast<VornSettingsProfileId>(2)), "");
}

} // namespace
} // namespace vorn_test
