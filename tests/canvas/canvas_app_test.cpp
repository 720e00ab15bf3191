// The canvas application: elements of one application id on both displays,
// their placement, time-outs, the front display's mirror on the back, and
// its end; and the draw body's parser that feeds it.
#include <gtest/gtest.h>

#include <canvas_app_i.h>
#include <gui_i.h>
#include <gui_themes.h>
#include <http_api/http_api_display.h>
#include <kivo_hal_rtc.h>
#include <kivo_test.h>
#include <lv_storage_driver.h>
#include <lvgl_test_env.hpp>
#include <sim_rtc.h>
#include <storage_test_env.h>
#include <widget_i.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// The wall-clock time the fixture fixes, in milliseconds. The timestamps in the element bodies are
// in seconds and relate to 1700000000: 1700000003 lies three seconds ahead and 1699996400 one hour
// back.
constexpr uint64_t kNowMs = 1700000000000ull;

/* An element as text, for tables: "invalid" when the body is refused. */
std::string parse_one(const std::string& element, const std::string& app_id = "\"a\"") {
    // app_id is inserted as raw JSON, quotes included, so a caller can pass any value there.
    std::string body = "{\"app_id\":" + app_id + ",\"elements\":[" + element + "]}";
    KivoString* id = kivo_string_alloc();
    CanvasElementArray* elements = canvas_element_array_alloc();
    std::string out = "invalid";
    if(api_display_draw_parse(body.data(), body.size(), id, elements)) {
        // Only the first element is described; the tables pass one element at a time.
        const CanvasElement* e = canvas_element_array_get(elements, 0);
        char common[160];
        // The common members in a fixed order: id, t time-out, u display_until, x,y, d display, a
        // align. An element with nothing but its required members starts with "t t0 u0 0,0 d0 a0",
        // which shows every default at once.
        snprintf(common, sizeof(common), "%s t%u u%lld %d,%d d%u a%u", e->id, (unsigned)e->timeout,
            (long long)e->display_until, e->x, e->y, e->display, e->align);
        out = common;
        char extra[200];
        switch(e->type) {
        case CanvasElementTypeText:
            snprintf(extra, sizeof(extra), " text '%s' f%u #%02x%02x%02x%02x w%u s%u", e->text.text_str, e->text.font,
                e->text.color.r, e->text.color.g, e->text.color.b, e->text.color.a, (unsigned)e->text.width,
                (unsigned)e->text.scroll_rate_cpm);
            break;
        case CanvasElementTypeImage:
            snprintf(extra, sizeof(extra), " image %s", kivo_string_get_cstr(e->image.file_path));
            break;
        default:
            snprintf(extra, sizeof(extra), " countdown %lld dir%u h%u #%02x%02x%02x%02x",
                (long long)e->countdown.timestamp, e->countdown.direction, e->countdown.hours, e->countdown.color.r,
                e->countdown.color.g, e->countdown.color.b, e->countdown.color.a);
            break;
        }
        out += extra;
    }
    // Reached for refused bodies too, so the array and the string are freed whatever the parser
    // did with them.
    canvas_element_array_free(elements);
    kivo_string_free(id);
    return out;
}

// Members without the braces, so that with() can add more. The variants without a font, or with
// nothing but id and type, let a case supply those members itself instead of writing them twice.
const char kText[] = "\"id\":\"t\",\"type\":\"text\",\"text\":\"Hi\",\"font\":\"medium\"";
const char kTextNoFont[] = "\"id\":\"t\",\"type\":\"text\",\"text\":\"Hi\"";
const char kCountOnly[] = "\"id\":\"c\",\"type\":\"countdown\"";
const char kImage[] = "\"id\":\"i\",\"type\":\"image\"";
const char kCount[] = "\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1700000060\",\"direction\":\"time_left\","
                      "\"show_hours\":\"always\"";

// more is pasted straight behind the base, so it has to begin with a comma.
std::string with(const char* base, const std::string& more = "") {
    return std::string("{") + base + more + "}";
}

TEST(DrawBody, BodiesAndCommonMembers) {
    const struct {
        std::string body;
        const char* expected;
    } bodies[] = {
        {"{\"elements\":[{}]}", "invalid"},
        {"{\"app_id\":\"a\"}", "invalid"},
        {"{\"app_id\":\"a\",\"elements\":{}}", "invalid"},
        {"{\"app_id\":\"a\",\"elements\":[]}", "invalid"},
        {"{\"app_id\":5,\"elements\":[{}]}", "invalid"},
        {"not json", "invalid"},
    };
    // Fresh output objects for every body, so nothing left by one refused parse can affect the
    // next.
    for(const auto& item : bodies) {
        KivoString* id = kivo_string_alloc();
        CanvasElementArray* elements = canvas_element_array_alloc();
        EXPECT_FALSE(api_display_draw_parse(item.body.data(), item.body.size(), id, elements)) << item.body;
        canvas_element_array_free(elements);
        kivo_string_free(id);
    }
    // Out-of-range numbers are brought into range and not refused: a time-out of -3 becomes 0 and
    // an x of 100000 becomes 32767. display_until counts only as a string; as a number it is
    // ignored, and as a string that is no number it refuses the element. It also excludes a
    // time-out, unless that is 0.
    const struct {
        std::string element;
        const char* expected;
    } cases[] = {
        {with(kText), "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {"[]", "invalid"},
        {"{\"type\":\"text\",\"text\":\"Hi\",\"font\":\"medium\"}", "invalid"},
        {"{\"id\":\"t\",\"type\":\"label\",\"text\":\"Hi\",\"font\":\"medium\"}", "invalid"},
        {with(kText, ",\"timeout\":5"), "t t5 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"timeout\":-3"), "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"display_until\":\"1700003600\""), "t t0 u1700003600 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"display_until\":1700003600"), "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"display_until\":\"17x\""), "invalid"},
        {with(kText, ",\"timeout\":5,\"display_until\":\"1700003600\""), "invalid"},
        {with(kText, ",\"timeout\":0,\"display_until\":\"1700003600\""), "t t0 u1700003600 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"x\":36,\"y\":-8,\"align\":\"center\""), "t t0 u0 36,-8 d0 a9 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"x\":100000"), "t t0 u0 32767,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"align\":\"mid_right\""), "t t0 u0 0,0 d0 a8 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"align\":\"middle\""), "invalid"},
        {with(kText, ",\"align\":3"), "invalid"},
        {with(kText, ",\"display\":\"back\""), "t t0 u0 0,0 d1 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"display\":\"front\""), "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"display\":\"side\""), "invalid"},
    };
    for(const auto& item : cases) EXPECT_EQ(parse_one(item.element), item.expected) << item.element;
}

TEST(DrawBody, TextImageAndCountdownMembers) {
    // Unknown words are treated differently by member. A font that is not known refuses the
    // element, while an unknown direction or show_hours falls back to 0, though leaving either out
    // is refused. A colour is '#' or 'x' and exactly eight hex digits. A width of 12.7 is cut to
    // 12, and 0 is refused; a scroll rate may be 0 but not negative.
    const struct {
        std::string element;
        // Raw JSON for parse_one(). It matters for images, whose path is built from the
        // application id: "pic.png" of app1 becomes /ext/assets/app1/pic.png, so dots that climb
        // out are refused in the id as well as in the path.
        std::string app_id;
        const char* expected;
    } cases[] = {
        {"{\"id\":\"t\",\"type\":\"text\",\"font\":\"big\"}", "\"a\"", "invalid"},
        {"{\"id\":\"t\",\"type\":\"text\",\"text\":\"x\"}", "\"a\"", "invalid"},
        {with(kTextNoFont, ",\"font\":\"tiny\""), "\"a\"", "invalid"},
        {with(kTextNoFont, ",\"font\":\"small\""), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f5 #ffffffff w0 s0"},
        {with(kTextNoFont, ",\"font\":\"medium_condensed\""), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f6 #ffffffff w0 s0"},
        {with(kTextNoFont, ",\"font\":\"big\""), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f8 #ffffffff w0 s0"},
        {with(kText, ",\"color\":\"#FF000080\""), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ff000080 w0 s0"},
        {with(kText, ",\"color\":\"x12ab34cd\""), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f7 #12ab34cd w0 s0"},
        {with(kText, ",\"color\":\"FF000080\""), "\"a\"", "invalid"},
        {with(kText, ",\"color\":\"#FF0000800\""), "\"a\"", "invalid"},
        {with(kText, ",\"color\":\"#GG000080\""), "\"a\"", "invalid"},
        {with(kText, ",\"width\":12.7,\"scroll_rate\":30"), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w12 s30"},
        {with(kText, ",\"width\":0"), "\"a\"", "invalid"},
        {with(kText, ",\"width\":\"12\""), "\"a\"", "invalid"},
        {with(kText, ",\"scroll_rate\":0"), "\"a\"", "t t0 u0 0,0 d0 a0 text 'Hi' f7 #ffffffff w0 s0"},
        {with(kText, ",\"scroll_rate\":-1"), "\"a\"", "invalid"},

        {with(kImage, ",\"path\":\"pic.png\""), "\"app1\"", "i t0 u0 0,0 d0 a0 image /ext/assets/app1/pic.png"},
        {with(kImage, ",\"builtin_image\":\"vorn/x\""), "\"a\"", "i t0 u0 0,0 d0 a0 image /ext/apps_assets/vorn/images/x.bin"},
        {with(kImage, ",\"builtin_image\":\"vorn/sub/x\""), "\"a\"", "i t0 u0 0,0 d0 a0 image /ext/apps_assets/vorn/images/x.bin"},
        {with(kImage, ",\"builtin_image\":\"vornx\""), "\"a\"", "invalid"},
        {with(kImage, ",\"builtin_image\":\"../x\""), "\"a\"", "invalid"},
        {with(kImage, ",\"builtin_image\":\"vorn/..\""), "\"a\"", "invalid"},
        {with(kImage, ",\"builtin_image\":\"vorn/.\""), "\"a\"", "invalid"}, // it would be "..bin"
        {with(kImage, ",\"path\":\"p.png\",\"builtin_image\":\"vorn/x\""), "\"a\"", "invalid"},
        {with(kImage), "\"a\"", "invalid"},
        {with(kImage, ",\"path\":\"../b/p.png\""), "\"a\"", "invalid"},
        {with(kImage, ",\"path\":\"p.png\""), "\"..\"", "invalid"},
        {with(kImage, ",\"path\":\"p.png\""), "\"a/../..\"", "invalid"},

        {with(kCount), "\"a\"", "c t0 u0 0,0 d0 a0 countdown 1700000060 dir0 h0 #ffffffff"},
        {with(kCountOnly, ",\"timestamp\":\"1700000060\",\"direction\":\"time_since\",\"show_hours\":\"when_non_zero\",\"color\":\"#00FF00FF\""), "\"a\"",
            "c t0 u0 0,0 d0 a0 countdown 1700000060 dir1 h1 #00ff00ff"},
        {with(kCountOnly, ",\"timestamp\":\"1700000060\",\"direction\":\"sideways\",\"show_hours\":\"sometimes\""), "\"a\"",
            "c t0 u0 0,0 d0 a0 countdown 1700000060 dir0 h0 #ffffffff"},
        {with(kCountOnly, ",\"timestamp\":1700000060,\"direction\":\"time_left\",\"show_hours\":\"always\""), "\"a\"", "invalid"},
        {"{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1\",\"show_hours\":\"always\"}", "\"a\"", "invalid"},
        {"{\"id\":\"c\",\"type\":\"countdown\",\"timestamp\":\"1\",\"direction\":\"time_left\"}", "\"a\"", "invalid"},
    };
    // The element is printed on a mismatch, because the result text alone does not tell which case
    // it was.
    for(const auto& item : cases) EXPECT_EQ(parse_one(item.element, item.app_id), item.expected) << item.element;
}

/* The canvas application in its own thread over both displays, registered
 * as the GUI record as the service does. */
class CanvasAppTest : public lvtest::LvglTest {
protected:
    // The order matters: displays and themes first, then the layers built on them, then the
    // record, and the canvas thread only when all of it is in place.
    void SetUp() override {
        LvglTest::SetUp();
        lv_storage_driver_init();
        // With the wall clock fixed, time-outs from display_until and the countdown pictures come
        // out the same in every run.
        kivo_hal_rtc_set_fixed_ms(kNowMs);
        front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        front_theme = lv_theme_front_alloc(front->disp);
        back_theme = lv_theme_back_alloc(back->disp);
        lv_display_set_theme(front->disp, front_theme);
        lv_display_set_theme(back->disp, back_theme);
        gui = {};
        // The entries are plain pointers into front and back, which stay their owners and must
        // outlive the use of gui.
        gui.displays[GuiDisplayIdFront] = {front->disp, front->buf.data(), nullptr};
        gui.displays[GuiDisplayIdBack] = {back->disp, back->buf.data(), nullptr};
        gui_layers_init(&gui);
        // The record points at the fixture's own gui member, so it has to be destroyed before the
        // fixture goes.
        kivo_record_create(RECORD_GUI, &gui);
        start();
    }
    void TearDown() override {
        // The application goes first, while the record, the layers and the screens it draws on
        // still exist.
        stop();
        kivo_record_destroy(RECORD_GUI);
        lv_obj_clean(lv_display_get_screen_active(front->disp));
        lv_obj_clean(lv_display_get_screen_active(back->disp));
        lv_storage_driver_deinit();
        kivo_hal_rtc_set_fixed_ms(0);
        LvglTest::TearDown();
        // The themes are freed after the base class's TearDown(), since the displays were given
        // pointers to them.
        lv_theme_front_free(front_theme);
        lv_theme_back_free(back_theme);
    }

    void start() {
        thread = kivo_thread_alloc_ex("Canvas", 8192, canvas_app, nullptr);
        kivo_thread_set_appid(thread, "canvas");
        kivo_thread_start(thread); // returns once it waits in its loop
        // The pointer is kept but the record is closed at once. An open record would keep the
        // application from withdrawing it and ending. After the end of the application the pointer
        // must not be used any more.
        canvas = static_cast<CanvasApp*>(kivo_record_open(RECORD_CANVAS));
        kivo_record_close(RECORD_CANVAS);
    }
    /* True when the application ended by itself (within the wait). */
    bool ended() {
        // Polls the thread's state and neither joins nor frees it; stop() still does that
        // afterwards.
        return kivo_test::wait_until([&] { return kivo_thread_get_state(thread) == KivoThreadStateStopped; });
    }
    void stop() {
        if(thread == nullptr) return;
        // An application that has ended by itself gets no signal, but its thread still has to be
        // joined and freed. The null check above lets TearDown() call this in any case.
        if(kivo_thread_get_state(thread) != KivoThreadStateStopped) kivo_thread_signal(thread, KivoSignalExit, nullptr);
        kivo_thread_join(thread);
        kivo_thread_free(thread);
        thread = nullptr;
    }
    /* Parses the body and shows it; the canvas thread is idle afterwards. */
    bool show(const std::string& app_id, const std::string& elements) {
        // elements is the inside of the JSON array, so several are joined with commas by the
        // caller, while the application id is given without quotes.
        std::string body = "{\"app_id\":\"" + app_id + "\",\"elements\":[" + elements + "]}";
        KivoString* id = kivo_string_alloc();
        CanvasElementArray* array = canvas_element_array_alloc();
        // A body that does not parse is a mistake in the test and fails it here. A false return
        // from show() thus means that the canvas refused the elements.
        EXPECT_TRUE(api_display_draw_parse(body.data(), body.size(), id, array)) << body;
        bool shown = canvas_show_elements(canvas, kivo_string_get_cstr(id), array);
        canvas_element_array_free(array);
        kivo_string_free(id);
        // Without this the canvas thread could still be at work while the test reads its widgets.
        idle();
        return shown;
    }
    void idle() {
        // Waits until the canvas thread is blocked again, that is, has finished what it had to do.
        // Tests call it before checking that something did not happen, where there is no change to
        // poll for.
        EXPECT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread)));
    }
    CanvasWidget* widget(const char* id) {
        // Looks into the application's own list from the test's thread, which holds only while the
        // canvas thread is idle. It gives nullptr for an id that is not shown.
        return canvas_app_find_widget(canvas, id);
    }
    lv_obj_t* obj(CanvasWidget* w) {
        return widget_get_obj(reinterpret_cast<Widget*>(w->object));
    }
    bool mirror_visible() {
        return widget_is_visible(display_mirror_get_base(canvas->display_mirror));
    }
    /* The object's place on its display, after layout. */
    lv_area_t area_of(CanvasWidget* w) {
        // LVGL computes coordinates lazily; without the layout pass they could still be those from
        // before the last change.
        lv_obj_update_layout(obj(w));
        lv_area_t area;
        lv_obj_get_coords(obj(w), &area);
        return area;
    }
    void put(const char* path, const std::string& data) {
        // The path is relative to the card's root, so "assets/p2/x" is what the application sees
        // as /ext/assets/p2/x.
        storage_test::host_write(storage.ext() / path, data);
    }
    static std::string checker_bin() {
        const uint8_t header[] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, 8, 0, 8, 0, 8, 0, 0, 0};
        std::string bin(reinterpret_cast<const char*>(header), sizeof(header));
        // 64 pixels of one byte each, row by row in an 8 by 8 square. Row plus column decides the
        // shade: i = 9 is row 1, column 1, an even sum, so 0x40; its neighbour i = 10 gets 0xFF.
        for(int i = 0; i < 64; i++) bin.push_back((i / 8 + i % 8) % 2 ? '\xFF' : '\x40');
        return bin;
    }

    storage_test::StorageService storage;
    // Time for the timers moves only when a test calls advance(), so limits can be checked to the
    // millisecond. The wall clock is fixed separately and does not follow it.
    kivo_test::ManualClock clock;
    std::unique_ptr<lvtest::TestDisplay> front, back;
    lv_theme_t* front_theme = nullptr;
    lv_theme_t* back_theme = nullptr;
    Gui gui;
    KivoThread* thread = nullptr;
    CanvasApp* canvas = nullptr;
};

std::string text_element(const char* id, const std::string& more = "") {
    // The id doubles as the text shown. As in with(), more must begin with a comma.
    return std::string("{\"id\":\"") + id + "\",\"type\":\"text\",\"text\":\"" + id + "\",\"font\":\"small\"" + more + "}";
}

TEST_F(CanvasAppTest, OneApplicationIdAtATime) {
    EXPECT_TRUE(show("a", text_element("t1")));
    EXPECT_TRUE(show("a", text_element("t2")));
    EXPECT_NE(widget("t1"), nullptr);
    EXPECT_NE(widget("t2"), nullptr);
    // A second request with the same application id adds to the picture instead of replacing it.
    EXPECT_EQ(canvas->widget_count, 2u);
    // Another id replaces the picture whole.
    EXPECT_TRUE(show("b", text_element("t3")));
    EXPECT_EQ(widget("t1"), nullptr);
    EXPECT_EQ(widget("t2"), nullptr);
    EXPECT_NE(widget("t3"), nullptr);
    EXPECT_STREQ(canvas->app_id, "b");

    // A redraw as another type is refused and leaves the element as it was;
    // elements before it in the same request stay applied.
    lv_obj_t* label = obj(widget("t3"));
    std::string image = "{\"id\":\"t3\",\"type\":\"image\",\"builtin_image\":\"vorn/x\"}";
    EXPECT_FALSE(show("b", text_element("t4") + "," + image));
    ASSERT_NE(widget("t3"), nullptr);
    EXPECT_EQ(widget("t3")->type, CanvasElementTypeText);
    EXPECT_EQ(obj(widget("t3")), label);
    EXPECT_NE(widget("t4"), nullptr);

    // A delete for another id changes nothing; for this one it ends the application.
    EXPECT_FALSE(canvas_delete_elements(canvas, "z"));
    idle();
    // The two are t3 and t4, the latter applied just before the refused image.
    EXPECT_EQ(canvas->widget_count, 2u);
    EXPECT_TRUE(canvas_delete_elements(canvas, "b"));
    EXPECT_TRUE(ended());
}

TEST_F(CanvasAppTest, TimeOutsRemoveElementsAndTheLastEndsTheApplication) {
    EXPECT_TRUE(show("a", text_element("short", ",\"timeout\":5") + "," +
                              // An hour in the past: gone after one second.
                              text_element("past", ",\"display_until\":\"1699996400\"") + "," +
                              text_element("stays")));
    // One millisecond short of the second that a display_until in the past is given; the next
    // advance completes it.
    clock.advance(999);
    idle();
    EXPECT_NE(widget("past"), nullptr);
    clock.advance(1);
    ASSERT_TRUE(kivo_test::wait_until([&] { return widget("past") == nullptr; }));
    // 4999 ms in all since the first request, one short of the five seconds of "short".
    clock.advance(3999);
    idle();
    EXPECT_NE(widget("short"), nullptr);
    // A redraw restarts the timer; one without a time-out cancels it.
    EXPECT_TRUE(show("a", text_element("short", ",\"timeout\":5")));
    // Nearly ten seconds after the first request, but only 4999 ms after the redraw, so the
    // element must still be there.
    clock.advance(4999);
    idle();
    EXPECT_NE(widget("short"), nullptr);
    EXPECT_TRUE(show("a", text_element("short")));
    // Twice the old time-out, so a timer that had merely been restarted would have fired by now.
    clock.advance(10000);
    idle();
    EXPECT_NE(widget("short"), nullptr);
    EXPECT_EQ(widget("short")->timeout_timer, nullptr);

    // display_until in the future counts from the clock.
    EXPECT_TRUE(show("a", text_element("short", ",\"timeout\":2") + "," +
                              text_element("stays", ",\"display_until\":\"1700000003\"")));
    // Almost 20 seconds have been advanced by now, yet "stays" has its three seconds before it, as
    // they are taken from the fixed wall clock. These 2000 ms use up the time-out of "short" only.
    clock.advance(2000);
    ASSERT_TRUE(kivo_test::wait_until([&] { return widget("short") == nullptr; }));
    // One element is left, so the application has to go on running.
    EXPECT_FALSE(kivo_thread_get_state(thread) == KivoThreadStateStopped);
    // Completes the three seconds of the last element, and with it the application ends.
    clock.advance(1000);
    EXPECT_TRUE(ended());
}

TEST_F(CanvasAppTest, ARequestToAnEndingCanvasIsAnsweredAsSuch) {
    EXPECT_TRUE(show("a", text_element("last", ",\"timeout\":1")));
    // A sender holds the record just as the last element goes: the canvas
    // cannot withdraw the record yet, and must not leave the sender waiting.
    void* held = kivo_record_open(RECORD_CANVAS);
    // The sender below works on canvas directly, so the opened record must be the same object.
    ASSERT_EQ(held, canvas);
    // The last element's time-out: the application begins to end but is kept from finishing by the
    // record held above.
    clock.advance(1000);
    idle();
    // Carries the canvas in and the result out. The status is atomic because two threads use it,
    // and -1 means no answer yet. It lives on the test's stack, so the sender must be joined
    // before the test returns.
    struct Sender {
        CanvasApp* canvas;
        std::atomic<int> status{-1};
    } sender{canvas};
    KivoThread* thread_b = kivo_thread_alloc_ex(
        "Sender", 8192,
        [](void* context) -> int32_t {
            auto* s = static_cast<Sender*>(context);
            std::string body = "{\"app_id\":\"a\",\"elements\":[" + text_element("next") + "]}";
            KivoString* id = kivo_string_alloc();
            CanvasElementArray* array = canvas_element_array_alloc();
            api_display_draw_parse(body.data(), body.size(), id, array);
            // Uses the id already on show, so the answer cannot be about a change of application.
            // The status variant is called because a plain bool would not tell an ending canvas
            // from a refused element.
            s->status = canvas_show_elements_ex(s->canvas, "a", array);
            canvas_element_array_free(array);
            kivo_string_free(id);
            return 0;
        },
        &sender);
    kivo_thread_start(thread_b);
    // The sender has to be waiting for its answer before time moves on.
    ASSERT_TRUE(kivo_test::wait_blocked(kivo_thread_get_id(thread_b)));
    // Time stands still unless the test moves it, so each poll advances it by one; any wait with a
    // time limit in the ending canvas could not run out otherwise.
    ASSERT_TRUE(kivo_test::wait_until([&] {
        clock.advance(1);
        return sender.status.load() >= 0;
    }));
    kivo_thread_join(thread_b);
    kivo_thread_free(thread_b);
    EXPECT_EQ(sender.status.load(), CanvasShowStatusEnding);
    // With the record released the canvas can withdraw it, and the loop below moves time on until
    // its thread has stopped.
    kivo_record_close(RECORD_CANVAS);
    ASSERT_TRUE(kivo_test::wait_until([&] {
        clock.advance(1);
        return kivo_thread_get_state(thread) == KivoThreadStateStopped;
    }));
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
}

TEST_F(CanvasAppTest, AnchorsPlaceTheElementsPoint) {
    // The anchor point of each box sits at (x, y) of its display, moved by
    // the small font's vertical correction (centre: one up, top: two up).
    EXPECT_TRUE(show("a", text_element("c", ",\"x\":36,\"y\":8,\"align\":\"center\"") + "," +
                              text_element("tl", ",\"x\":3,\"y\":4") + "," +
                              text_element("br", ",\"x\":70,\"y\":15,\"align\":\"bottom_right\"") + "," +
                              text_element("b", ",\"x\":80,\"y\":40,\"align\":\"center\",\"display\":\"back\"")));
    lv_area_t c = area_of(widget("c"));
    // The corners of an lv_area_t are both inside the area, hence the + 1.
    int32_t width = c.x2 - c.x1 + 1;
    int32_t height = c.y2 - c.y1 + 1;
    EXPECT_EQ(c.x1 + width / 2, 36);
    EXPECT_EQ(c.y1 + height / 2, 8 - 1); // VerCenter: one up
    lv_area_t tl = area_of(widget("tl"));
    EXPECT_EQ(tl.x1, 3);
    EXPECT_EQ(tl.y1, 4 - 2); // Top: two up
    lv_area_t br = area_of(widget("br"));
    // x2 and y2 are the last pixels inside, so the box ends at 69 and 14, just before the anchor
    // point. At the bottom the font needs no correction.
    EXPECT_EQ(br.x2 + 1, 70);
    EXPECT_EQ(br.y2 + 1, 15);
    // The back display's main layer leaves its status strip free: its centre
    // is the layer's.
    lv_area_t b = area_of(widget("b"));
    EXPECT_EQ(b.x1 + (b.x2 - b.x1 + 1) / 2, 80);
    EXPECT_EQ(b.y1 + (b.y2 - b.y1 + 1) / 2, 40 - 1);
}

TEST_F(CanvasAppTest, TheMirrorShowsWhileTheBackHasNoElement) {
    EXPECT_TRUE(mirror_visible());
    EXPECT_TRUE(show("a", text_element("front")));
    // An element on the front leaves the mirror alone; only one on the back takes its place.
    EXPECT_TRUE(mirror_visible());
    EXPECT_TRUE(show("a", text_element("back", ",\"display\":\"back\",\"timeout\":1")));
    EXPECT_FALSE(mirror_visible());
    // The element must hang in the back display's main layer, not directly on its screen.
    EXPECT_EQ(lv_obj_get_parent(obj(widget("back"))),
        widget_get_obj(gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), GuiDisplayIdBack)));
    clock.advance(1000);
    ASSERT_TRUE(kivo_test::wait_until([&] { return widget("back") == nullptr; }));
    // The widget may be gone a moment before the mirror is back, so the test waits for the canvas
    // thread to finish.
    idle();
    EXPECT_TRUE(mirror_visible());
    // Moving an element to the other display moves its object there.
    EXPECT_TRUE(show("a", text_element("front", ",\"display\":\"back\"")));
    EXPECT_FALSE(mirror_visible());
    EXPECT_EQ(lv_obj_get_parent(obj(widget("front"))),
        widget_get_obj(gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), GuiDisplayIdBack)));
}

TEST_F(CanvasAppTest, BackEndsTheApplicationWithoutTakingTheKey) {
    EXPECT_TRUE(show("a", text_element("t")));
    InputEvent other = {InputKeyOk, InputTypeShort, 0, 1};
    gui_dispatch_input(&gui, &other);
    // Lets the canvas thread handle what the key may have caused; without it the check below could
    // pass just because it came too early.
    idle();
    EXPECT_FALSE(kivo_thread_get_state(thread) == KivoThreadStateStopped);
    InputEvent back_long = {InputKeyBack, InputTypeLong, 0, 2};
    // The right key, but a long press, which must not end the application either.
    gui_dispatch_input(&gui, &back_long);
    idle();
    EXPECT_FALSE(kivo_thread_get_state(thread) == KivoThreadStateStopped);
    InputEvent back_short = {InputKeyBack, InputTypeShort, 0, 3};
    // False means that the key was not consumed, although the application reacts to it.
    EXPECT_FALSE(gui_dispatch_input(&gui, &back_short));
    EXPECT_TRUE(ended());
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
}

TEST_F(CanvasAppTest, PicturesOfATextAnImageAndACountdownOnBothDisplays) {
    // The image rounds draw for the application ids p2 and p3.
    put("assets/p2/checker.bin", checker_bin());
    put("assets/p3/checker.bin", checker_bin());
    // The elements lack their closing brace, because the loop still adds the display. The
    // countdown's target lies 3723 seconds after the fixed clock, which is 1 hour, 2 minutes and 3
    // seconds.
    const struct {
        const char* name;
        std::string element;
    } cases[] = {
        {"text", "{\"id\":\"e\",\"type\":\"text\",\"text\":\"Busy!\",\"font\":\"medium\",\"color\":\"#FF4000FF\","
                 "\"x\":36,\"y\":8,\"align\":\"center\""},
        {"image", "{\"id\":\"e\",\"type\":\"image\",\"path\":\"checker.bin\",\"x\":4,\"y\":4"},
        {"countdown", "{\"id\":\"e\",\"type\":\"countdown\",\"timestamp\":\"1700003723\",\"direction\":\"time_left\","
                      "\"show_hours\":\"always\",\"color\":\"#40FF20FF\",\"x\":36,\"y\":8,\"align\":\"center\""},
    };
    int round = 0;
    for(const auto& item : cases) {
        for(const char* display : {"front", "back"}) {
            // A new application id each time: the previous picture goes.
            std::string element = item.element + ",\"display\":\"" + display + "\"}";
            EXPECT_TRUE(show("p" + std::to_string(round++), element));
            // Draws into the buffers at once. show() has left the canvas thread idle, so the
            // picture does not change meanwhile.
            lv_refr_now(front->disp);
            lv_refr_now(back->disp);
            std::string name = std::string("canvas_") + item.name + "_" + display;
            // Compares only the display the element was drawn on, under names such as
            // canvas_text_front.
            EXPECT_TRUE(lvtest::matches_golden(name, std::string(display) == "front" ? *front : *back, CANVAS_GOLDEN_DIR))
                << name;
        }
    }
}

} // namespace
