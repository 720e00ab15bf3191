// Non-visual behaviour of the toolkit: timers, animations, layout arithmetic, groups, object lifetime,
// style selection, refresh, fonts and the image decoders.
#include <gmock/gmock.h>

#include <string>

#include "lvgl_test_env.hpp"
#include "lvgl_private.h"
#include "lvgl_test_images.hpp"

LV_FONT_DEFAULT_DECLARE

using namespace lvtest;

namespace {

// Gives each test a 160x80 display and its active screen. L8 takes one byte per pixel, so pixel
// (x, y) is d->buf[y * 160 + x].
class Lvgl : public LvglTest {
protected:
    void SetUp() override
    {
        // The base must run first: a display can only be created after lv_init.
        LvglTest::SetUp();
        d = make_display(160, 80, LV_COLOR_FORMAT_L8);
        scr = lv_display_get_screen_active(d->disp);
    }
    std::unique_ptr<TestDisplay> d;
    lv_obj_t * scr = nullptr;
};

/* ---- timers ---- */
TEST_F(Lvgl, TimerRunsEveryPeriodAndEndsAfterItsRepeatCount)
{
    // Timer callbacks are plain C function pointers, so the lambdas cannot capture and count in
    // statics. These survive the test and are therefore reset at its start, here and in the tests
    // below.
    static int runs;
    static void * seen_user_data;
    runs = 0;
    int marker = 0;
    lv_timer_t * t = lv_timer_create(
        [](lv_timer_t * tm) {
            runs++;
            seen_user_data = lv_timer_get_user_data(tm);
        },
        10, &marker);
    lv_timer_set_repeat_count(t, 3);
    // Nine steps leave the timer 1 ms short of its 10 ms period; the next step makes it due.
    advance(9);
    EXPECT_EQ(runs, 0);
    advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seen_user_data, &marker);
    // Enough time for ten more runs, so a count of 3 shows that the repeat limit ended it.
    advance(100);
    EXPECT_EQ(runs, 3);  // then deleted automatically
    // Only the pointer value is compared; t must not be dereferenced once the timer has deleted
    // itself.
    EXPECT_EQ(lv_timer_get_next(nullptr) == t, false);
}

TEST_F(Lvgl, PausedTimerWaitsAndResumesWithItsPeriod)
{
    static int runs;
    runs = 0;
    lv_timer_t * t = lv_timer_create([](lv_timer_t *) { runs++; }, 5, nullptr);
    lv_timer_pause(t);
    advance(20);
    EXPECT_EQ(runs, 0);
    lv_timer_resume(t);
    // The time spent paused counts: 21 ms have passed since creation, well over the 5 ms period.
    advance(1);
    EXPECT_EQ(runs, 1);  // overdue: runs at once
    // The new period counts from the last run, just now, so the timer is due after exactly 50 ms.
    lv_timer_set_period(t, 50);
    advance(49);
    EXPECT_EQ(runs, 1);
    advance(1);
    EXPECT_EQ(runs, 2);
    lv_timer_delete(t);
    advance(100);
    EXPECT_EQ(runs, 2);
}

TEST_F(Lvgl, TimerMayDeleteItselfAndOthersFromItsCallback)
{
    static lv_timer_t * other;
    static int other_runs;
    other_runs = 0;
    other = lv_timer_create([](lv_timer_t *) { other_runs++; }, 1, nullptr);
    lv_timer_create(
        [](lv_timer_t * self) {
            // The handler is walking its timer list at this moment, so it must cope with both the
            // neighbour and the running timer vanishing.
            lv_timer_delete(other);
            lv_timer_delete(self);
        },
        1, nullptr);
    advance(10);
    // Either timer may come first in the list, so other runs once or not at all; if it had
    // survived it could have run on each of the ten steps.
    EXPECT_LE(other_runs, 1);
}

TEST_F(Lvgl, PeriodicHandlerRunsTheHandlerOnlyWhenSomethingIsDue)
{
    static int runs;
    runs = 0;
    lv_timer_create([](lv_timer_t *) { runs++; }, 100, nullptr);
    lv_timer_handler();  // learns the time until the next timer
    // 99 steps end 1 ms before the period is over, so a handler that woke early or late would show
    // in the two counts below.
    for(int i = 0; i < 99; i++) {
        now++;
        lv_timer_periodic_handler();
    }
    EXPECT_EQ(runs, 0);
    now++;
    lv_timer_periodic_handler();
    EXPECT_EQ(runs, 1);
}

TEST_F(Lvgl, ChangesWakeThePeriodicHandlerAfterEveryTimerPaused)
{
    static int wakes;
    wakes = 0;
    // Called when a change makes a timer due sooner than the handler last worked out.
    lv_timer_handler_set_resume_cb([](void *) { wakes++; }, nullptr);
    lv_obj_t * o = lv_obj_create(scr);
    // Opaque, so that the object has something to draw when it moves.
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_size(o, 10, 10);
    // Steps the clock like advance, but through the periodic handler, which skips work until its
    // remembered time. A missed wake-up therefore shows as a missing flush or run.
    auto run_periodic = [](uint32_t ms) {
        for(uint32_t i = 0; i < ms; i++) {
            now++;
            lv_timer_periodic_handler();
        }
    };
    run_periodic(50);
    ASSERT_EQ(d->flushes, 1);
    run_periodic(50);  // idle: the refresh timer paused itself, nothing else is due
    ASSERT_EQ(d->flushes, 1);
    // Creating the object may already have woken the handler, so only the increase counts.
    int wakes_before = wakes;
    lv_obj_set_pos(o, 30, 5);  // invalidation resumes the refresh timer
    EXPECT_GT(wakes, wakes_before);
    run_periodic(20);
    EXPECT_EQ(d->flushes, 2);

    // Each way of making a timer due earlier wakes the handler.
    static int runs;
    runs = 0;
    lv_timer_t * t = lv_timer_create([](lv_timer_t *) { runs++; }, 1000, nullptr);
    // Paused long before its 1000 ms are over; the idle 20 ms let the handler settle without it,
    // so resume and ready must wake it again.
    lv_timer_pause(t);
    run_periodic(20);
    lv_timer_resume(t);
    lv_timer_ready(t);
    run_periodic(1);
    EXPECT_EQ(runs, 1);
    // The timer ran just now, so the shorter period makes it due 5 ms later rather than 1000.
    lv_timer_set_period(t, 5);
    run_periodic(5);
    EXPECT_EQ(runs, 2);
    lv_timer_handler_set_resume_cb(nullptr, nullptr);
}

TEST_F(Lvgl, LockHooksGuardTheTimerHandlerAndOfferATimedTry)
{
    // Passed to the hooks as their context pointer, which stands in for captures. Clearing free
    // makes the try hook report that the lock is taken.
    struct Counts {
        int locks = 0, unlocks = 0, tries = 0;
        uint32_t last_timeout = 0;
        bool free = true;
    } counts;
    lv_os_lock_hooks_t hooks{};
    hooks.lock = [](void * c) { static_cast<Counts *>(c)->locks++; };
    hooks.unlock = [](void * c) { static_cast<Counts *>(c)->unlocks++; };
    hooks.try_lock = [](void * c, uint32_t ms) {
        auto * n = static_cast<Counts *>(c);
        n->tries++;
        n->last_timeout = ms;
        return n->free;
    };
    hooks.context = &counts;
    lv_os_set_lock_hooks(&hooks);
    lv_timer_handler();
    // The handler may lock more than once, so the number is left open, but each lock needs its
    // unlock.
    EXPECT_GE(counts.locks, 1);
    EXPECT_EQ(counts.locks, counts.unlocks);
    EXPECT_EQ(lv_lock_timeout(16), LV_RESULT_OK);
    EXPECT_EQ(counts.last_timeout, 16u);
    counts.free = false;
    EXPECT_EQ(lv_lock_timeout(16), LV_RESULT_INVALID);
    // The interrupt variant must not wait, so it reaches the try hook with a timeout of 0.
    EXPECT_EQ(lv_lock_isr(), LV_RESULT_INVALID);
    EXPECT_EQ(counts.last_timeout, 0u);
    // hooks and counts live on this stack frame, so they must be detached before the test returns
    // and TearDown calls into LVGL again.
    lv_os_set_lock_hooks(nullptr);
    EXPECT_EQ(lv_lock_timeout(16), LV_RESULT_OK);  // no operating system: nothing to wait for
}

/* ---- animations ---- */
struct PathCase {
    // A path function with its expected values after a quarter and half of the time, for an
    // animation from 0 to 1024.
    lv_anim_path_cb_t path;
    int32_t at_quarter, at_half;
};

TEST_F(Lvgl, AnimationPathsOnTheThousandScale)
{
    const PathCase cases[] = {
        {lv_anim_path_linear, 256, 512},
        {lv_anim_path_ease_in, 95, 323},     // cubic Bezier (0.42, 0, 1, 1)
        {lv_anim_path_ease_out, 388, 701},   // (0, 0, 0.58, 1)
        {lv_anim_path_ease_in_out, 131, 512},
    };
    for(const PathCase & c : cases) {
        // No animation is started: the path functions only read the descriptor, so setting
        // act_time by hand is enough to sample the curve.
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, 0, 1024);
        lv_anim_set_duration(&a, 1000);
        a.act_time = 0;
        EXPECT_EQ(c.path(&a), 0);
        a.act_time = 250;
        // Both ends must be exact, but points between may differ by 3 for rounding. Linear, for
        // example, gives 1024 * 250 / 1000 = 256.
        EXPECT_NEAR(c.path(&a), c.at_quarter, 3);
        a.act_time = 500;
        EXPECT_NEAR(c.path(&a), c.at_half, 3);
        a.act_time = 1000;
        EXPECT_EQ(c.path(&a), 1024);
    }
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    // Control points are in 1/1024: about (0.6, 0) and (0.3, 3.0). The second lies at three times
    // the end value, which pulls the curve above 100.
    lv_anim_set_bezier3_param(&a, 614, 0, 307, 3072);  // overshoots past the end value
    int32_t peak = 0;
    for(int32_t t = 0; t <= 100; t += 5) {
        a.act_time = t;
        peak = LV_MAX(peak, lv_anim_path_custom_bezier3(&a));
    }
    EXPECT_GT(peak, 100);
    // However far the curve overshoots, it has to land exactly on the end value.
    a.act_time = 100;
    EXPECT_EQ(lv_anim_path_custom_bezier3(&a), 100);
}

// Filled by record, which gets no pointer to the test. Tests that look at the recorded values
// clear them first.
static std::vector<int32_t> values;
static int completed, started, deleted_cnt;
static void record(void *, int32_t v) { values.push_back(v); }

TEST_F(Lvgl, AnimationWithDelayReverseAndRepeatsCallsItsCallbacksOnce)
{
    values.clear();
    completed = started = deleted_cnt = 0;
    // Never read or written: its address merely identifies the animation.
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 50);
    lv_anim_set_playback_duration(&a, 200);
    lv_anim_set_playback_delay(&a, 20);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_start_cb(&a, [](lv_anim_t *) { started++; });
    lv_anim_set_completed_cb(&a, [](lv_anim_t *) { completed++; });
    lv_anim_set_deleted_cb(&a, [](lv_anim_t *) { deleted_cnt++; });
    lv_anim_start(&a);
    // The animation timer runs every 16 ms: the samples below fall on its runs at 64, 160 and 272 ms.
    ASSERT_EQ(values.size(), 1u);  // the start value is applied at once, also during the delay
    EXPECT_EQ(values.back(), 0);
    // The last timer run so far is at 32 ms, still inside the 50 ms delay; the next advance
    // includes the one at 64 ms.
    advance(40);
    EXPECT_EQ(started, 0);
    advance(30);
    EXPECT_EQ(started, 1);
    // 170 ms after the start; the run at 160 ms is past delay plus duration, 150 ms, so the value
    // is held at the end.
    advance(100);
    EXPECT_EQ(values.back(), 100);
    // The way out ends at the run at 160 ms, and the way back is counted from there, not from 150:
    // 272 - 160 - 20 = 92 ms. 92 of 200 is 46 percent, leaving 54.
    advance(115);
    EXPECT_NEAR(values.back(), 54, 2);  // 92 of the 200 ms back
    // Goes to 1025 ms after the start. Two cycles take 50 + 2 * 320 = 690 ms, and the rest absorbs
    // the timer steps lost at each turn.
    advance(100 + 2 * (100 + 20 + 200));
    EXPECT_EQ(values.back(), 0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(deleted_cnt, 1);
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(Lvgl, InfiniteAnimationRunsUntilDeleted)
{
    values.clear();
    deleted_cnt = 0;
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record);
    lv_anim_set_values(&a, 0, 10);
    lv_anim_set_duration(&a, 10);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_deleted_cb(&a, [](lv_anim_t *) { deleted_cnt++; });
    lv_anim_start(&a);
    // A hundred times the duration, so any finite handling of the repeat count would have ended
    // it.
    advance(1000);
    EXPECT_EQ(lv_anim_count_running(), 1);
    // Variable and callback together select the animation. The second call finds nothing left and
    // returns false, which also shows that it was removed at once.
    EXPECT_TRUE(lv_anim_delete(&var, record));
    EXPECT_EQ(deleted_cnt, 1);
    EXPECT_FALSE(lv_anim_delete(&var, record));
}

TEST_F(Lvgl, SpeedDurationIsResolvedFromTheDistance)
{
    int var;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, record);
    lv_anim_set_values(&a, 0, 200);
    // The speed can only become a time once start and end values are known, which is at the start.
    // Here 200 / 40 s = 5000 ms lies within the limits 300 and 10000; a distance of 4 would give
    // 100 ms and be raised to 300.
    lv_anim_set_duration(&a, lv_anim_speed_clamped(40, 300, 10000));
    // Returns the running animation, whose duration is resolved, so the check reads run and not a.
    lv_anim_t * run = lv_anim_start(&a);
    EXPECT_EQ(run->duration, 5000);  // 200 px at 40 px/s
}

/* ---- layout ---- */
TEST_F(Lvgl, SizesPositionsAndAlignment)
{
    lv_obj_t * p = lv_obj_create(scr);
    lv_obj_set_size(p, 100, 60);
    lv_obj_set_style_pad_all(p, 5, 0);
    lv_obj_set_style_border_width(p, 1, 0);
    lv_obj_t * c = lv_obj_create(p);
    lv_obj_set_size(c, LV_PCT(50), 10);
    lv_obj_align(c, LV_ALIGN_BOTTOM_RIGHT, -2, -3);
    lv_obj_t * e = lv_obj_create(p);
    lv_obj_set_size(e, 8, 8);
    lv_obj_center(e);
    // Sizes and coordinates are computed lazily; without this call the checks would read stale
    // values.
    lv_obj_update_layout(scr);
    // Border 1 and padding 5 take 6 px on each side: 100 - 12 = 88. The child's 50 percent refers
    // to this width, hence 44.
    EXPECT_EQ(lv_obj_get_content_width(p), 88);
    EXPECT_EQ(lv_obj_get_width(c), 44);
    // The x2 and y2 coordinates are inclusive, hence the extra - 1: the right edge is at 91 and
    // the bottom edge at 50.
    EXPECT_EQ(c->coords.x2, 100 - 1 - 6 - 2);
    EXPECT_EQ(c->coords.y2, 60 - 1 - 6 - 3);
    EXPECT_EQ(e->coords.x1, 6 + 88 / 2 - 4);
    // Relative to the parent's content area, not to the screen.
    EXPECT_EQ(lv_obj_get_x(c), 88 - 44 - 2);

    lv_obj_t * content = lv_obj_create(scr);
    lv_obj_set_size(content, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(content, 2, 0);
    lv_obj_t * k = lv_obj_create(content);
    lv_obj_set_size(k, 10, 7);
    lv_obj_set_pos(k, 3, 4);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(content), 2 + 3 + 10 + 2);
    EXPECT_EQ(lv_obj_get_height(content), 2 + 4 + 7 + 2);
    // The limit also holds for a content-sized object, which would otherwise be 17 wide.
    lv_obj_set_style_max_width(content, 12, 0);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(content), 12);
}

TEST_F(Lvgl, FlexPlacesGrowsAndSkipsIgnoredChildren)
{
    lv_obj_t * row = lv_obj_create(scr);
    lv_obj_set_size(row, 100, 20);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(row, 4, 0);
    lv_obj_t * a = lv_obj_create(row);
    lv_obj_set_size(a, 10, 10);
    lv_obj_t * g = lv_obj_create(row);
    lv_obj_set_size(g, 5, 10);
    // While growing, its own width of 5 is not used; it takes what the others leave.
    lv_obj_set_flex_grow(g, 1);
    lv_obj_t * b = lv_obj_create(row);
    lv_obj_set_size(b, 20, 10);
    lv_obj_set_style_margin_left(b, 3, 0);
    lv_obj_t * ign = lv_obj_create(row);
    lv_obj_set_size(ign, 7, 7);
    lv_obj_add_flag(ign, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_update_layout(scr);
    EXPECT_EQ(a->coords.x1, 0);
    EXPECT_EQ(g->coords.x1, 14);
    // 59 px remain. Only two gaps count, because the ignored child takes no part in the row.
    EXPECT_EQ(lv_obj_get_width(g), 100 - 10 - 20 - 3 - 2 * 4);
    // Follows from the same sum: 14 + 59 + 4 gap + 3 margin = 80.
    EXPECT_EQ(b->coords.x1, 100 - 20);
    EXPECT_EQ(ign->coords.x1, 0);

    lv_obj_set_flex_grow(g, 0);
    // Arguments are main axis, items across the track, then the tracks themselves.
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_START);
    lv_obj_set_height(a, 4);
    lv_obj_update_layout(scr);
    EXPECT_EQ(a->coords.x1, 0);
    EXPECT_EQ(b->coords.x2, 99);
    // Now 5 wide again, g leaves 54 px free. Split over two gaps that adds 27 to each, so g starts
    // at 41.
    EXPECT_EQ(g->coords.x1, 10 + 4 + (100 - 10 - 5 - 23 - 2 * 4) / 2);
    EXPECT_EQ(a->coords.y2, 9);  // end of the track, which is as high as the highest item
}

TEST_F(Lvgl, ColumnOfContentSizeFollowsItsChildren)
{
    lv_obj_t * col = lv_obj_create(scr);
    lv_obj_set_size(col, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_row(col, 2, 0);
    lv_obj_t * l = lv_label_create(col);
    lv_obj_set_style_text_font(l, &test_font_5, 0);
    lv_label_set_text(l, "AB");
    lv_obj_t * h = lv_obj_create(col);
    lv_obj_set_size(h, 3, 3);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(col), 8);  // two 4-px glyphs
    EXPECT_EQ(lv_obj_get_height(col), 7 + 2 + 3);
    // A hidden child gives up its gap as well as its height, so the column falls from 12 to 7 and
    // not to 9.
    lv_obj_add_flag(h, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_height(col), 7);
}

/* ---- scrolling ---- */
TEST_F(Lvgl, BoundedScrollStopsAtTheContentAndSnapsToCentre)
{
    lv_obj_t * list = lv_obj_create(scr);
    lv_obj_set_size(list, 40, 30);
    lv_obj_set_flex_flow(list, LV_FLEX_FLOW_COLUMN);
    std::vector<lv_obj_t *> items;
    for(int i = 0; i < 5; i++) {
        items.push_back(lv_obj_create(list));
        lv_obj_set_size(items.back(), 40, 10);
    }
    // Five 10 px items in a 30 px window leave 20 px to scroll, so -100 is cut to 20. Negative
    // values scroll further down the content, positive ones back towards 0.
    lv_obj_scroll_by_bounded(list, 0, -100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 20);
    lv_obj_scroll_by_bounded(list, 0, 5, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 15);
    lv_obj_scroll_by_bounded(list, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(lv_obj_get_scroll_y(list), 0);

    lv_obj_set_scroll_snap_y(list, LV_SCROLL_SNAP_CENTER);
    // Item 3 begins at 30 in the content. Its middle, 35, meets the window's middle, 15, at a
    // scroll of 20, which is also the furthest allowed.
    lv_obj_scroll_to_view(items[3], LV_ANIM_OFF);
    EXPECT_EQ(items[3]->coords.y1 + 5, list->coords.y1 + 15);

    // The scroll-begin event may shorten the animation to nothing.
    lv_obj_add_event_cb(list, [](lv_event_t * e) { lv_event_get_scroll_anim(e)->duration = 0; }, LV_EVENT_SCROLL_BEGIN,
                        nullptr);
    int32_t before = lv_obj_get_scroll_y(list);
    lv_obj_scroll_by(list, 0, 10, LV_ANIM_ON);
    // The event has cut the duration to 0, so a single run of the 16 ms animation timer is enough
    // to arrive.
    advance(20);
    EXPECT_EQ(lv_obj_get_scroll_y(list), before - 10);
}

/* ---- groups ---- */
TEST_F(Lvgl, GroupFocusMovesOverVisibleObjectsWithoutWrapping)
{
    lv_group_t * g = lv_group_create();
    lv_group_set_wrap(g, false);
    lv_obj_t * o[4];
    for(auto & x : o) {
        x = lv_obj_create(scr);
        lv_group_add_obj(g, x);
    }
    // The first object added gets the focus without being asked.
    EXPECT_EQ(lv_group_get_focused(g), o[0]);
    EXPECT_TRUE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));
    lv_obj_add_flag(o[1], LV_OBJ_FLAG_HIDDEN);
    // Passes over the hidden o[1].
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), o[2]);
    EXPECT_FALSE(lv_obj_has_state(o[0], LV_STATE_FOCUSED));
    // The first call goes from o[2] to o[3], the second has nowhere to go and leaves the focus
    // there.
    lv_group_focus_next(g);
    lv_group_focus_next(g);
    EXPECT_EQ(lv_group_get_focused(g), o[3]);  // no wrap at the end
    lv_group_focus_obj(o[0]);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), o[0]);
    lv_group_set_wrap(g, true);
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_group_get_focused(g), o[3]);
    // With wrapping on, the object after the last one is o[0].
    lv_obj_delete(o[3]);  // deleting the focused object moves the focus on
    EXPECT_EQ(lv_group_get_focused(g), o[0]);
    // The hidden object still belongs to the group; it is just not focused.
    EXPECT_EQ(lv_group_get_obj_count(g), 3u);
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_has_state(o[0], LV_STATE_EDITED));
    // Deletes only the group. Its objects live on and must no longer point to it.
    lv_group_delete(g);
    EXPECT_EQ(lv_obj_get_group(o[0]), nullptr);
}

/* ---- object lifetime ---- */
TEST_F(Lvgl, DeletingAnObjectDeletesItsChildrenAndTellsEachOfThem)
{
    // Records the order of the delete events: the parent hears first, then its descendants, while
    // their pointers are still usable.
    static std::vector<lv_obj_t *> deleted;
    deleted.clear();
    auto on_delete = [](lv_event_t * e) { deleted.push_back(lv_event_get_target_obj(e)); };
    lv_obj_t * p = lv_obj_create(scr);
    lv_obj_t * c1 = lv_obj_create(p);
    lv_obj_t * c2 = lv_label_create(c1);
    for(lv_obj_t * o : {p, c1, c2}) lv_obj_add_event_cb(o, on_delete, LV_EVENT_DELETE, nullptr);
    EXPECT_EQ(lv_obj_get_child_count(scr), 1u);
    lv_obj_delete(p);
    EXPECT_THAT(deleted, ::testing::ElementsAre(p, c1, c2));
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
    // The pointer is only looked up among the living objects, not dereferenced, so a deleted one
    // may be passed.
    EXPECT_FALSE(lv_obj_is_valid(c2));
}

TEST_F(Lvgl, AnObjectMayDeleteItselfFromItsOwnEvent)
{
    static int after;
    after = 0;
    lv_obj_t * o = lv_obj_create(scr);
    lv_obj_add_event_cb(o, [](lv_event_t * e) { lv_obj_delete(lv_event_get_target_obj(e)); }, LV_EVENT_VALUE_CHANGED,
                        nullptr);
    lv_obj_add_event_cb(o, [](lv_event_t *) { after++; }, LV_EVENT_VALUE_CHANGED, nullptr);
    // The first handler deletes the object, so sending must stop before the second and tell the
    // caller that the object is gone.
    EXPECT_EQ(lv_obj_send_event(o, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);

    lv_obj_t * later = lv_obj_create(scr);
    // Only queues the deletion, so the child is still counted until the next timer handler run.
    lv_obj_delete_async(later);
    EXPECT_EQ(lv_obj_get_child_count(scr), 1u);
    advance(1);
    EXPECT_EQ(lv_obj_get_child_count(scr), 0u);
}

static int ctor_calls, dtor_calls;
// The lv_obj_t must stay the first member: LVGL handles the widget through a pointer to it, and
// the casts below rely on both having the same address.
struct MyWidget {
    lv_obj_t obj;
    int field;
};
// instance_size must cover all of MyWidget, since the constructor writes field behind the lv_obj_t
// part. The default sizes of 100 percent make a new widget fill its parent. Static, because
// objects keep referring to their class.
static const lv_obj_class_t my_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = [](const lv_obj_class_t *, lv_obj_t * o) {
        ctor_calls++;
        reinterpret_cast<MyWidget *>(o)->field = 42;
        lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    },
    .destructor_cb = [](const lv_obj_class_t *, lv_obj_t *) { dtor_calls++; },
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(MyWidget),
    .theme_inheritable = 0,
};

TEST_F(Lvgl, CustomClassesGetTheirInstanceSizeDefaultsAndTypeChecks)
{
    ctor_calls = dtor_calls = 0;
    lv_obj_t * o = lv_obj_class_create_obj(&my_class, scr);
    // Creation and initialisation are separate steps; field may be read only after the second.
    lv_obj_class_init_obj(o);
    EXPECT_EQ(reinterpret_cast<MyWidget *>(o)->field, 42);
    EXPECT_EQ(ctor_calls, 1);
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(o), 160);
    // check_type wants the exact class, while has_class also accepts a base class.
    EXPECT_TRUE(lv_obj_check_type(o, &my_class));
    EXPECT_FALSE(lv_obj_check_type(o, &lv_obj_class));
    EXPECT_TRUE(lv_obj_has_class(o, &lv_obj_class));
    EXPECT_EQ(lv_obj_get_scrollbar_mode(o), LV_SCROLLBAR_MODE_OFF);
    lv_obj_clean(scr);
    EXPECT_EQ(dtor_calls, 1);
}

/* ---- styles ---- */
TEST_F(Lvgl, StyleSelectionByStatePartLocalAndInheritance)
{
    lv_style_t base, focused, edited;
    lv_style_init(&base);
    lv_style_init(&focused);
    lv_style_init(&edited);
    lv_style_set_text_color(&base, lv_color_hex(0x666666));
    lv_style_set_text_color(&focused, lv_color_hex(0xFFFFFF));
    lv_style_set_text_color(&edited, lv_color_hex(0xFF0000));
    lv_obj_t * item = lv_obj_create(scr);
    lv_obj_add_style(item, &base, 0);
    lv_obj_add_style(item, &focused, LV_STATE_FOCUSED);
    // Needs both states at once, so it has no effect while the item is merely focused.
    lv_obj_add_style(item, &edited, LV_STATE_FOCUSED | LV_STATE_EDITED);
    lv_obj_t * text = lv_label_create(item);
    // The label sets no colour, so the lookup goes on to its parent, where the parent's state
    // decides which style applies.
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(text, 0)), 0x666666u);  // inherited
    lv_obj_add_state(item, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(text, 0)), 0xFFFFFFu);
    lv_obj_add_state(item, LV_STATE_EDITED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(item, 0)), 0xFF0000u);
    lv_obj_set_style_text_color(item, lv_color_hex(0x00FF00), LV_STATE_FOCUSED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(item, 0)), 0xFF0000u);  // edited+focused weighs more
    lv_obj_remove_state(item, LV_STATE_EDITED);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(item, 0)), 0x00FF00u);  // local beats added
    lv_obj_remove_style(item, &focused, LV_STATE_FOCUSED);
    lv_obj_remove_local_style_prop(item, LV_STYLE_TEXT_COLOR, LV_STATE_FOCUSED);
    // With the added and the local focus colour removed, only base is left, although the item is
    // still focused.
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(item, 0)), 0x666666u);
    // Styles added with selector 0 belong to the main part, so the scrollbar part falls back to
    // the default.
    EXPECT_EQ(lv_obj_get_style_bg_opa(item, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    // LVGL refers to the styles rather than owning them, so the item must go before they are reset
    // and leave this scope.
    lv_obj_delete(item);
    lv_style_reset(&base);
    lv_style_reset(&focused);
    lv_style_reset(&edited);
}

TEST_F(Lvgl, ThemeStylesEveryNewObjectByItsClass)
{
    static lv_style_t label_style;
    lv_style_init(&label_style);
    lv_style_set_text_font(&label_style, &test_font_aa);
    lv_theme_t th{};
    th.apply_cb = [](lv_theme_t *, lv_obj_t * o) {
        if(lv_obj_check_type(o, &lv_label_class)) lv_obj_add_style(o, &label_style, 0);
    };
    // Must come before the objects are created, since the theme is applied to each one as it is
    // made.
    lv_display_set_theme(d->disp, &th);
    lv_obj_t * l = lv_label_create(scr);
    lv_obj_t * o = lv_obj_create(scr);
    EXPECT_EQ(lv_obj_get_style_text_font(l, 0), &test_font_aa);
    EXPECT_NE(lv_obj_get_style_text_font(o, 0), &test_font_aa);
    // Order matters: first the objects that use label_style, then the link to th on this stack
    // frame, and the style last.
    lv_obj_clean(scr);
    lv_display_set_theme(d->disp, nullptr);
    lv_style_reset(&label_style);
}

/* ---- refresh ---- */
TEST_F(Lvgl, OnlyChangedFramesAreRenderedAndFlushed)
{
    static int refr_ready;
    refr_ready = 0;
    lv_display_add_event_cb(d->disp, [](lv_event_t *) { refr_ready++; }, LV_EVENT_REFR_READY, nullptr);
    lv_obj_t * o = lv_obj_create(scr);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    lv_obj_set_size(o, 10, 10);
    advance(20);
    EXPECT_EQ(d->flushes, 1);
    EXPECT_EQ(refr_ready, 1);
    // Nothing changes in this time, so neither a flush nor a ready event may occur.
    advance(200);
    EXPECT_EQ(d->flushes, 1);
    EXPECT_EQ(refr_ready, 1);
    // The object covered x 0 to 9 and now covers 20 to 29, so the joined area runs from 0 to 29.
    lv_obj_set_pos(o, 20, 5);
    advance(20);
    EXPECT_EQ(d->flushes, 2);
    EXPECT_EQ(d->last_area.x1, 0);   // old and new place together
    EXPECT_EQ(d->last_area.x2, 29);
    EXPECT_EQ(d->buf[5 * 160 + 20], 255);  // white: the default background colour
    lv_obj_t * hidden = lv_obj_create(o);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    // Lets any refresh caused by creating the child happen first, so that before counts only what
    // is drawn already.
    advance(20);
    int before = d->flushes;
    // Would cause a redraw on a visible object; on a hidden one it must not.
    lv_obj_set_style_bg_opa(hidden, LV_OPA_COVER, 0);
    advance(100);
    EXPECT_EQ(d->flushes, before);
}

/* ---- colours ---- */
TEST_F(Lvgl, ColourHelpers)
{
    EXPECT_EQ(lv_color_to_int(lv_color_hex(0x123456)), 0x123456u);
    // The ratio is the share of the first colour: 255 gives it unchanged, 0 gives the second.
    EXPECT_EQ(lv_color_to_int(lv_color_mix(lv_color_white(), lv_color_black(), 255)), 0xFFFFFFu);
    EXPECT_EQ(lv_color_to_int(lv_color_mix(lv_color_white(), lv_color_black(), 0)), 0u);
    // 127 of 255 is taken away, leaving 255 - 127 = 128.
    EXPECT_EQ(lv_color_darken(lv_color_hex(0xFF0000), 127).red, 128);
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0xFFFFFF)), 255);
    // Luminance is a weighted sum in which red counts about 0.3, and 0.3 * 255 is cut to 76.
    EXPECT_EQ(lv_color_luminance(lv_color_hex(0xFF0000)), 76);
}

/* ---- fonts and text ---- */
TEST_F(Lvgl, PlainFontBitmapsOfEachDepthBecomeCoverage)
{
    // One 4x1 glyph per depth with the values 0, 1, max-1 (or 2), max.
    struct Case {
        uint16_t bpp;
        // A value of n bits is stretched to the full range as v * 255 / (2^n - 1): at 4 bits, 14
        // becomes 238.
        uint8_t expect[4];
    } cases[] = {
        {1, {0, 255, 0, 255}},
        {2, {0, 85, 170, 255}},
        {4, {0, 17, 238, 255}},
        {8, {0, 1, 254, 255}},
    };
    static const uint8_t bmp1[] = {0x50};
    static const uint8_t bmp2[] = {0x1B};
    static const uint8_t bmp4[] = {0x01, 0xEF};
    static const uint8_t bmp8[] = {0x00, 0x01, 0xFE, 0xFF};
    const uint8_t * bitmaps[] = {bmp1, bmp2, bmp4, bmp8};
    for(size_t i = 0; i < 4; i++) {
        // A range of one character: code 65, 'A', maps to glyph 1.
        lv_font_fmt_txt_cmap_t cmap = {65, 1, 1, nullptr, nullptr, 0, LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY};
        // Entry 0 is left empty, as glyph 0 stands for no glyph. The advance is in 1/16 px, so 64
        // means the 4 px checked below.
        lv_font_fmt_txt_glyph_dsc_t glyphs[2] = {{}, {0, 64, 4, 1, 0, 0}};
        lv_font_fmt_txt_dsc_t fd{};
        fd.glyph_bitmap = bitmaps[i];
        fd.glyph_dsc = glyphs;
        fd.cmaps = &cmap;
        fd.cmap_num = 1;
        fd.bpp = cases[i].bpp;
        lv_font_t f{};
        f.get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt;
        f.get_glyph_bitmap = lv_font_get_bitmap_fmt_txt;
        f.line_height = 1;
        f.dsc = &fd;
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(&f, &g, 'A', 0));
        EXPECT_EQ(g.adv_w, 4);
        uint8_t out[4];
        lv_draw_buf_t buf;
        // Wraps out without copying, so the decoded coverage can be read from the array directly.
        lv_draw_buf_init(&buf, 4, 1, LV_COLOR_FORMAT_A8, 4, out, 4);
        ASSERT_NE(lv_font_get_glyph_bitmap(&g, &buf), nullptr);
        EXPECT_THAT(out, ::testing::ElementsAreArray(cases[i].expect)) << "bpp " << cases[i].bpp;
    }
}

TEST_F(Lvgl, CharacterMapsOfEachKindFindTheirGlyphs)
{
    lv_font_glyph_dsc_t g;
    EXPECT_TRUE(lv_font_get_glyph_dsc(&test_font_5, &g, 'A', 0));  // range
    uint32_t upper = g.gid.index;
    EXPECT_TRUE(lv_font_get_glyph_dsc(&test_font_5, &g, 'a', 0));  // offset list
    // Lower case shares the glyph of upper case, so two maps lead to one index.
    EXPECT_EQ(g.gid.index, upper);
    EXPECT_TRUE(lv_font_get_glyph_dsc(&test_font_5, &g, 0x25B6, 0));  // sparse list
    uint32_t arrow = g.gid.index;
    EXPECT_TRUE(lv_font_get_glyph_dsc(&test_font_5, &g, 0x221E, 0));
    EXPECT_EQ(g.gid.index, arrow + 1);
    // An unknown character returns false but still fills g, marked as a placeholder.
    EXPECT_FALSE(lv_font_get_glyph_dsc(&test_font_5, &g, 0x2300, 0));
    EXPECT_TRUE(g.is_placeholder);
    EXPECT_EQ(lv_font_get_glyph_width(&test_font_5, ' ', 0), 4);
}

TEST_F(Lvgl, TextWidthAndWrapping)
{
    EXPECT_EQ(lv_text_get_width("AB", 2, &test_font_5, 0), 8);
    // Letter spacing applies only between glyphs: 4 + 2 + 4 = 10.
    EXPECT_EQ(lv_text_get_width("AB", 2, &test_font_5, 2), 10);
    // The colour code, the space after it and the closing mark take no width, leaving just "AB".
    EXPECT_EQ(lv_text_get_width_with_flags("#ff0000 AB#", 11, &test_font_5, 0, LV_TEXT_FLAG_RECOLOR), 8);
    lv_point_t s;
    // All seven glyphs need 28 px but only 20 are allowed, so the line breaks at the space. Two
    // lines of 7 plus line spacing 1 make 15.
    lv_text_get_size(&s, "AAA BBB", &test_font_5, 0, 1, 20, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(s.y, 7 + 1 + 7);
    EXPECT_EQ(s.x, 16);  // "AAA " then "BBB"
    // Expand ignores the maximum width, so the text stays on one line of 7 * 4 = 28.
    lv_text_get_size(&s, "AAA BBB", &test_font_5, 0, 1, 20, LV_TEXT_FLAG_EXPAND);
    EXPECT_EQ(s.y, 7);
    EXPECT_EQ(s.x, 28);
}

TEST_F(Lvgl, LabelSizeAndTextCopies)
{
    lv_obj_t * l = lv_label_create(scr);
    lv_obj_set_style_text_font(l, &test_font_5, 0);
    char text[] = "HELLO";
    lv_label_set_text(l, text);
    // Changes the caller's buffer afterwards to show that the label holds its own copy.
    text[0] = 'J';
    EXPECT_STREQ(lv_label_get_text(l), "HELLO");
    lv_label_set_text_fmt(l, "%02d:%02d", 4, 5);
    EXPECT_STREQ(lv_label_get_text(l), "04:05");
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_width(l), 5 * 4 - 1 + 1);
    EXPECT_EQ(lv_obj_get_height(l), 7);
    lv_obj_set_width(l, 12);  // wraps: "04:" and "05"
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_height(l), 14);
}

TEST_F(Lvgl, LabelWithoutAFontUsesTheThemeNormalFontElseTheDefault)
{
    lv_obj_t * l = lv_label_create(scr);
    lv_label_set_text(l, "HELLO");
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_style_text_font(l, 0), LV_FONT_DEFAULT);
    // The default font's glyph widths are not fixed by this test, so it only asks for a width
    // above 0.
    EXPECT_GT(lv_obj_get_width(l), 0);
    EXPECT_EQ(lv_obj_get_height(l), lv_font_get_line_height(LV_FONT_DEFAULT));

    // It has no apply_cb, so no style is added and font_normal can reach the label only as the
    // fallback of the font lookup.
    static lv_theme_t theme{};
    theme.font_small = &test_font_aa;
    theme.font_normal = &test_font_5;
    theme.font_large = &test_font_aa;
    lv_display_set_theme(d->disp, &theme);
    lv_obj_t * themed = lv_label_create(scr);
    lv_label_set_text(themed, "HELLO");
    lv_obj_update_layout(scr);
    EXPECT_EQ(lv_obj_get_style_text_font(themed, 0), &test_font_5);
    EXPECT_EQ(lv_obj_get_width(themed), 5 * 4);  // five glyphs of the test font, 4 pixels each
    lv_display_set_theme(d->disp, nullptr);
}

TEST_F(Lvgl, PercentHelperAndActiveBuffer)
{
    EXPECT_EQ(lv_pct(50), LV_PCT(50));
    EXPECT_TRUE(LV_COORD_IS_PCT(lv_pct(100)));
    lv_draw_buf_t * buf = lv_display_get_buf_active(d->disp);
    ASSERT_NE(buf, nullptr);
    // The active buffer describes the caller's memory; the frame is not copied.
    EXPECT_EQ(buf->data, d->buf.data());
    EXPECT_EQ(buf->header.w, 160u);
    // Has no buffers set, so there is no active one to return.
    lv_display_t * bare = lv_display_create(10, 10);
    EXPECT_EQ(lv_display_get_buf_active(bare), nullptr);
    lv_display_delete(bare);
}

/* ---- images and decoders ---- */
TEST_F(Lvgl, BinFilesAreCheckedBeforeTheyAreShown)
{
    TestImage t = make_image(LV_COLOR_FORMAT_I4);
    std::vector<uint8_t> good = bin_file(t);
    mem_files()["/ok.bin"] = good;
    std::vector<uint8_t> bad_magic = good;
    // Byte 0 of the header is the magic number; all other bytes stay valid, so only this check can
    // reject the file.
    bad_magic[0] = 0x18;
    mem_files()["/magic.bin"] = bad_magic;
    // One byte less than the header's size and stride call for.
    mem_files()["/short.bin"] = std::vector<uint8_t>(good.begin(), good.end() - 1);
    std::vector<uint8_t> comp = good;
    // The flags start at byte 2 of the header, after magic and colour format.
    comp[2] |= LV_IMAGE_FLAGS_COMPRESSED;
    mem_files()["/comp.bin"] = comp;
    // Valid content under another extension: the decoder goes by the name as well.
    mem_files()["/img.txt"] = good;
    lv_image_header_t h;
    EXPECT_EQ(lv_image_decoder_get_info("M:/ok.bin", &h), LV_RESULT_OK);
    EXPECT_EQ(h.w, 8u);
    EXPECT_EQ(h.cf, (uint32_t)LV_COLOR_FORMAT_I4);
    // The last two fail earlier, one for want of the file and the other because no drive Q is
    // registered.
    for(const char * p : {"M:/magic.bin", "M:/short.bin", "M:/comp.bin", "M:/img.txt", "M:/missing.bin", "Q:/ok.bin"})
        EXPECT_EQ(lv_image_decoder_get_info(p, &h), LV_RESULT_INVALID) << p;

    lv_obj_t * img = lv_image_create(scr);
    lv_image_set_src(img, "M:/ok.bin");
    EXPECT_STREQ(static_cast<const char *>(lv_image_get_src(img)), "M:/ok.bin");
    // Cleared first, so that the null at the end shows the rejected file was not taken over.
    lv_image_set_src(img, nullptr);
    lv_image_set_src(img, "M:/magic.bin");
    EXPECT_EQ(lv_image_get_src(img), nullptr);
}

TEST_F(Lvgl, PngFilesDecodeToArgbAndBrokenOnesFail)
{
    TestImage t = make_image(LV_COLOR_FORMAT_ARGB8888);
    std::vector<uint8_t> png = png_file(t);
    mem_files()["/a.png"] = png;
    // Keeps the first half only, so the signature and header are intact and the failure comes from
    // the missing rest.
    mem_files()["/cut.png"] = std::vector<uint8_t>(png.begin(), png.begin() + (long)png.size() / 2);
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "M:/a.png", nullptr), LV_RESULT_OK);
    EXPECT_EQ(dsc.decoded->header.cf, (uint32_t)LV_COLOR_FORMAT_ARGB8888);
    // Compares colour and alpha byte for byte, so the decoder must return B, G, R, A order with
    // the alpha not multiplied in.
    EXPECT_EQ(memcmp(dsc.decoded->data, t.data.data(), t.data.size()), 0);
    // Releases the decoded picture, so the comparison has to come before it.
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(lv_image_decoder_open(&dsc, "M:/cut.png", nullptr), LV_RESULT_INVALID);
}

TEST_F(Lvgl, DefaultDriveTakesPathsWithoutLetter)
{
    static lv_fs_drv_t c;
    lv_fs_drv_init(&c);
    c.letter = 'C';
    c.open_cb = [](lv_fs_drv_t *, const char * path, lv_fs_mode_t) -> void * {
        // The 1 is just a non-null handle meaning success; it is never dereferenced, as close_cb
        // ignores it. The path arrives without a letter in both spellings.
        return strcmp(path, "/ext/x.bin") == 0 ? reinterpret_cast<void *>(1) : nullptr;
    };
    c.close_cb = [](lv_fs_drv_t *, void *) { return LV_FS_RES_OK; };
    lv_fs_drv_register(&c);
    lv_fs_file_t f;
    EXPECT_EQ(lv_fs_open(&f, "/ext/x.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&f);
    // Naming the drive must reach the same file as leaving it out.
    EXPECT_EQ(lv_fs_open(&f, "C:/ext/x.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
    lv_fs_close(&f);
    // The drive is found but refuses the file, so the failure of open_cb must reach the caller.
    EXPECT_NE(lv_fs_open(&f, "/ext/y.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
}

}  // namespace
