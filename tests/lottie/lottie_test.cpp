/* The Lottie service with the kernel clock held by the test: which frame is
 * drawn when, slot values, refused files, and the widget that shows the
 * frames under the toolkit's lock. */
#include "lottie_fixture.h"

#include <lottie_animation.h>
#include <lottie_source.h>
#include <lv_kivo_os.h>
#include <lvgl.h>
#include <widget_i.h>

#include <cjson/cJSON.h>

#include <mutex>
#include <vector>

using lottie_test::bar_column;
using lottie_test::bar_file;
using lottie_test::card_asset;

namespace {

using LottieSrv = lottie_test::LottieServiceFixture;

/* Keeps a copy of every frame the task hands over (on the service's thread). */
struct FrameLog {
    // Guards frames: callback() appends on the service's thread while the test's thread reads
    // through count() and last().
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> frames;
    // Bytes to copy from each canvas buffer. The callback is handed no size, so this must be set
    // before the task starts.
    size_t frame_size = 0;

    static bool callback(const void* canvas_buf, void* context) {
        auto* log = static_cast<FrameLog*>(context);
        std::lock_guard<std::mutex> guard(log->mutex);
        auto* bytes = static_cast<const uint8_t*>(canvas_buf);
        log->frames.emplace_back(bytes, bytes + log->frame_size);
        return true;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return frames.size();
    }
    std::vector<uint8_t> last() {
        std::lock_guard<std::mutex> guard(mutex);
        return frames.empty() ? std::vector<uint8_t>() : frames.back();
    }
};

/* Bytes B, G, R, A of the pixel at (x, y) of an ARGB8888 frame. */
std::vector<uint8_t> pixel(const std::vector<uint8_t>& frame, int width, int x, int y) {
    // Rows follow each other without padding. Pixel (10, 8) of a 72 wide frame starts at byte (8 *
    // 72 + 10) * 4 = 2344.
    size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

// In the byte order of pixel(), B, G, R, A, so red has its 255 in the third place.
const std::vector<uint8_t> red = {0, 0, 255, 255};
const std::vector<uint8_t> blue = {255, 0, 0, 255};

// Plays one file through a bare service task, without the toolkit. play() leaves the first frame
// in log_ and the service idle; from there a test moves the clock with advance() and reads what
// was logged.
class LottieTask : public lottie_test::LottieServiceFixture {
protected:
    void TearDown() override {
        // The task goes while the service's loop still runs, because the base class then stops the
        // loop and frees the service. task_ is null if the test never got as far as play().
        if(task_) lottie_service_task_free(task_);
        LottieServiceFixture::TearDown();
    }

    /* A task on `path`, started; its first frame drawn. */
    void play(const std::string& path) {
        task_ = lottie_service_task_alloc(service_, FrameLog::callback, &log_);
        ASSERT_TRUE(lottie_service_task_set_source(task_, path.c_str()));
        // The canvas size is known only once a source is set, and the log needs it before the
        // start lets frames arrive.
        ASSERT_TRUE(lottie_service_task_get_info(task_, &info_));
        log_.frame_size = info_.canvas_buf_size;
        ASSERT_TRUE(lottie_service_task_start(task_));
        ASSERT_TRUE(kivo_test::wait_until([this] { return log_.count() == 1; }));
        // count() becomes 1 inside the callback, while the service is still busy with that frame.
        // Waiting until its thread blocks lets it finish before a test moves the clock.
        ASSERT_TRUE(kivo_test::wait_blocked(service_thread()));
    }

    // Reads the newest logged frame, so play() must have succeeded first; it suits only files made
    // by bar_file().
    int shown_column() {
        return bar_column(log_.last().data(), info_.canvas_width);
    }

    LottieServiceTask* task_ = nullptr;
    LottieServiceTaskInfo info_ = {};
    FrameLog log_;
};

TEST_F(LottieTask, FramesFollowTheElapsedTimeAndWrapPastTheLastFrame) {
    play(put("bar.json", bar_file(30, 30, 30)));
    EXPECT_EQ(info_.canvas_width, 30);
    EXPECT_EQ(info_.canvas_height, 2);
    EXPECT_EQ(info_.canvas_buf_size, 30u * 2u * 4u);
    EXPECT_EQ(shown_column(), 0);

    // 30 fps: a frame every 33 ms, each 0.99 of a frame on; rounded, not cut.
    advance(32);
    // One millisecond short of the 33 ms period, so only the starting frame is there.
    EXPECT_EQ(log_.count(), 1u);
    advance(1);
    EXPECT_EQ(log_.count(), 2u);
    EXPECT_EQ(shown_column(), 1);
    advance(33 * 10);
    // 11 periods have passed, 363 ms in all: 11 timed frames and the one from the start. 363 ms at
    // 30 fps is frame 10.89, which rounds to 11.
    EXPECT_EQ(log_.count(), 12u);
    EXPECT_EQ(shown_column(), 11); // 10.89

    // 28.71 still shows the last frame; 29.70 wraps by the last frame's index to 0.70.
    advance(33 * 19);
    // 11 + 19 = 30 periods, 990 ms, and again one more frame from the start.
    EXPECT_EQ(log_.count(), 31u);
    {
        // The test reads frames directly here, not through count() or last(), so it takes the lock
        // itself.
        std::lock_guard<std::mutex> guard(log_.mutex);
        // frames[0] is the starting frame, so frames[n] was drawn after n periods: frames[29] at
        // 957 ms and frames[30] at 990 ms.
        EXPECT_EQ(bar_column(log_.frames[29].data(), 30), 29);
        EXPECT_EQ(bar_column(log_.frames[30].data(), 30), 1);
    }
}

TEST_F(LottieTask, SingleFrameFileDrawsOnceAndStartsNoTimer) {
    play(put("still.json", card_asset("still_72x16.json")));
    EXPECT_EQ(info_.canvas_width, 72);
    EXPECT_EQ(info_.canvas_height, 16);
    std::vector<uint8_t> frame = log_.last();
    EXPECT_EQ(pixel(frame, 72, 10, 8), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(frame, 72, 10, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Long enough for many frame periods; a timer left running would have added frames to the log.
    advance(5000);
    EXPECT_EQ(log_.count(), 1u);
}

TEST_F(LottieTask, SlotValuesReplaceTheBoundPropertyAndMalformedOnesLeaveNoneApplied) {
    play(put("slot.json", card_asset("slot_dot_72x16.json")));
    // Lets a frame period pass before looking, since last() would otherwise return a frame drawn
    // before the slot was changed. (36, 8) is the middle of the 72 x 16 picture.
    auto centre = [this] {
        advance(33);
        return pixel(log_.last(), 72, 36, 8);
    };
    EXPECT_EQ(centre(), red); // the file's own default

    const char* blue_slot = R"({"dot_color":{"p":{"a":0,"k":[0,0,1,1]}}})";
    ASSERT_TRUE(lottie_service_task_override_slot(task_, blue_slot));
    // The slot text gives R, G, B, A from 0 to 1, while the pixel holds B first: [0,0,1,1] becomes
    // 255, 0, 0, 255.
    EXPECT_EQ(centre(), blue);
    // The focus screen's form: no "a", spaces.
    ASSERT_TRUE(lottie_service_task_override_slot(task_, "{ \"dot_color\": {  \"p\": {   \"k\": [0, 0, 1, 1]}}}"));
    EXPECT_EQ(centre(), blue);

    const char* malformed[] = {
        "{\"dot_color\":{\"p\":{\"a\":0,\"k\":[0,0,1,1]}}",       // cut short
        "[]",
        "{}",
        "{\"dot_color\":5}",
        "{\"dot_color\":{\"p\":{\"a\":0}}}",                        // no value
        "{\"dot_color\":{\"p\":{\"a\":0,\"k\":[0,0,1,1]}},\"x\":1}", // one bad slot spoils the text
    };
    for(const char* text : malformed) {
        // Blue is put back before each bad text. Red afterwards then proves that the refused text
        // also removed the override in force, and did not just leave things as they were.
        ASSERT_TRUE(lottie_service_task_override_slot(task_, blue_slot));
        EXPECT_FALSE(lottie_service_task_override_slot(task_, text)) << text;
        EXPECT_EQ(centre(), red) << text;
    }

    // A slot the animation does not bind changes nothing, and is no error.
    EXPECT_TRUE(lottie_service_task_override_slot(task_, R"({"other":{"p":{"a":0,"k":[0,1,0,1]}}})"));
    // The value for the unbound slot is green, so it would be seen if it reached the dot.
    EXPECT_EQ(centre(), red);
}

TEST_F(LottieTask, ANewSlotValueIsDrawnAtOnceNotOnlyWithTheNextFrame) {
    play(put("slot.json", card_asset("slot_dot_72x16.json")));
    EXPECT_EQ(pixel(log_.last(), 72, 36, 8), red);
    ASSERT_TRUE(lottie_service_task_override_slot(task_, R"({"dot_color":{"p":{"a":0,"k":[0,0,1,1]}}})"));
    // The clock stands still: this frame is the override's own.
    ASSERT_TRUE(kivo_test::wait_until([this] { return log_.count() == 2; }));
    EXPECT_EQ(pixel(log_.last(), 72, 36, 8), blue);
}

TEST_F(LottieSrv, FilesWithoutUsableTimingSizeOrContentAreRefused) {
    std::string bar = bar_file(30, 30, 30);
    // Changes the first match in a fresh copy of the good file, so each case has one defect. The
    // text must occur in the file, or std::string::replace throws. The frame rate is written
    // 30.000000 because std::to_string prints a double with six decimals.
    auto replace = [&bar](const std::string& from, const std::string& to) {
        std::string out = bar;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    // The "op" cases include the following "w" in the text they look for, which ties them to the
    // animation's own end frame and not the layer's. The huge file is still valid JSON, as
    // trailing spaces are allowed, so its size alone gets it refused.
    struct Case {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty.json", ""},
        {"text.json", "not json"},
        {"array.json", "[1,2,3]"},
        {"cut.json", bar.substr(0, bar.size() / 2)},
        {"fps0.json", replace("\"fr\":30.000000", "\"fr\":0")},
        {"fps_negative.json", replace("\"fr\":30.000000", "\"fr\":-30")},
        {"fps_too_high.json", replace("\"fr\":30.000000", "\"fr\":2000")},
        {"no_frames.json", replace("\"op\":30,\"w\"", "\"op\":0,\"w\"")},
        {"backwards.json", replace("\"op\":30,\"w\"", "\"op\":-5,\"w\"")},
        {"too_many_frames.json", replace("\"op\":30,\"w\"", "\"op\":20000000,\"w\"")}, // over 2^24
        {"no_width.json", replace("\"w\":30", "\"w\":0")},
        {"too_large.json", replace("\"w\":30", "\"w\":8200")}, // 8200 x 2 x 4 bytes
        {"huge_file.json", bar + std::string(LOTTIE_FILE_MAX_SIZE, ' ')},
    };
    std::string good = put("good.json", bar);
    FrameLog log;
    LottieServiceTask* task = lottie_service_task_alloc(service_, FrameLog::callback, &log);
    LottieServiceTaskInfo info;
    // A task without a source has no info, cannot start and takes no slot values.
    EXPECT_FALSE(lottie_service_task_get_info(task, &info));
    EXPECT_FALSE(lottie_service_task_start(task));
    EXPECT_FALSE(lottie_service_task_override_slot(task, R"({"x":{"p":{"k":1}}})"));
    for(const Case& c : cases) {
        // A good source goes in before each bad one, so the failing calls below show that a
        // refused file also drops the source set earlier.
        ASSERT_TRUE(lottie_service_task_set_source(task, good.c_str()));
        EXPECT_FALSE(lottie_service_task_set_source(task, put(c.name, c.data).c_str())) << c.name;
        EXPECT_FALSE(lottie_service_task_get_info(task, &info)) << c.name;
        EXPECT_FALSE(lottie_service_task_start(task)) << c.name;
    }
    kivo_test::LogCapture capture;
    EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/missing.json"));
    EXPECT_NE(capture.text().find("Failed to open file /ext/missing.json"), std::string::npos);
    // A path that climbs out of the card's directory with ".." is refused as well.
    EXPECT_FALSE(lottie_service_task_set_source(task, "/ext/../../etc/passwd"));
    // Gives a timer started by one of the refused files time to fire before the log is checked.
    advance(1000);
    EXPECT_EQ(log.count(), 0u);
    // Freed before log leaves scope, as the task holds a pointer to it, and before TearDown()
    // stops the service.
    lottie_service_task_free(task);
}

TEST_F(LottieSrv, NoFrameArrivesAfterFree) {
    std::string path = put("bar.json", bar_file(30, 30, 30));
    // Freed right after the start, often before its pended first frame ran.
    for(int i = 0; i < 20; i++) {
        auto* log = new FrameLog();
        // Set by hand from the known 30 x 2 size, because this test does not ask the task for its
        // info.
        log->frame_size = 30 * 2 * 4;
        LottieServiceTask* task = lottie_service_task_alloc(service_, FrameLog::callback, log);
        ASSERT_TRUE(lottie_service_task_set_source(task, path.c_str()));
        ASSERT_TRUE(lottie_service_task_start(task));
        lottie_service_task_free(task);
        delete log; // a later frame would write into freed memory
    }
    // Three frame periods of 33 ms fit in here, so a timer that outlived its task would fire while
    // the service still runs.
    advance(100);
}

TEST(LottieSource, FilesLoseExternalImagesAndTakeTheirOwnSlotDefaults) {
    // The first two assets name files outside the animation, one of them without an "e" member.
    // "inline" carries its data in the text and "comp" is a list of layers, so these two must
    // stay.
    const char* file = R"({"w":4,"h":4,"fr":10,"ip":0,"op":5,
        "assets":[{"id":"host","u":"/etc/","p":"passwd","e":0},{"id":"plain","p":"x.png"},
                  {"id":"inline","p":"data:image/png;base64,AAAA","e":1},{"id":"comp","layers":[]}],
        "slots":{"tint":{"p":{"a":0,"k":[0,0,1,1]}},"size":{"p":{"k":7}}},
        "layers":[{"ty":4,"shapes":[{"ty":"fl","c":{"a":0,"k":[1,0,0,1],"sid":"tint"}},
                                    {"ty":"st","w":{"a":1,"k":[],"sid":"size"}}]}]})";
    size_t size = 0;
    char* text = lottie_source_prepare(file, strlen(file), &size);
    ASSERT_NE(text, nullptr);
    cJSON* root = cJSON_Parse(text);
    ASSERT_NE(root, nullptr);
    // The returned text ends with a zero byte that is not counted in size.
    EXPECT_EQ(strlen(text), size);
    std::vector<std::string> ids;
    cJSON* asset = nullptr;
    cJSON_ArrayForEach(asset, cJSON_GetObjectItem(root, "assets")) {
        ids.push_back(cJSON_GetObjectItem(asset, "id")->valuestring);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"inline", "comp"}));
    cJSON* shapes = cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "layers"), 0), "shapes");
    char* colour = cJSON_PrintUnformatted(cJSON_GetObjectItem(cJSON_GetArrayItem(shapes, 0), "c"));
    // The slot's value replaces the property's own red, and "sid" stays so that the property can
    // still be bound later. The text is compared whole, so the order of the members matters too.
    EXPECT_STREQ(colour, R"({"sid":"tint","a":0,"k":[0,0,1,1]})");
    char* width = cJSON_PrintUnformatted(cJSON_GetObjectItem(cJSON_GetArrayItem(shapes, 1), "w"));
    EXPECT_STREQ(width, R"({"sid":"size","k":7,"a":0})"); // a slot without "a" is a plain value
    // The printed strings come from cJSON and go back to it, while the prepared text belongs to
    // the firmware heap and is released with kivo_free().
    cJSON_free(colour);
    cJSON_free(width);
    cJSON_Delete(root);
    kivo_free(text);
    // A root that is not an object and a text that is cut short both give null.
    EXPECT_EQ(lottie_source_prepare("[]", 2, &size), nullptr);
    EXPECT_EQ(lottie_source_prepare("{\"a\":", 5, &size), nullptr);
}

/* The widget on a front display of the toolkit, with the kernel's lock and clock. */
class LottieWidget : public lottie_test::LottieServiceFixture {
protected:
    // The service is already running when the toolkit comes up. No display refresh is left to
    // chance: a test that wants pixels on the display calls lv_refr_now() itself.
    void SetUp() override {
        LottieServiceFixture::SetUp();
        lv_init();
        lv_kivo_os_init();
        // Direct mode draws into a buffer of the full screen size, 72 * 16 * 3 = 3456 bytes, and
        // the picture stays there for the test to read.
        front_buffer_.assign(72 * 16 * 3, 0);
        display_ = lv_display_create(72, 16);
        lv_display_set_color_format(display_, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(display_, front_buffer_.data(), nullptr, static_cast<uint32_t>(front_buffer_.size()),
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        // There is no panel to send to, so the flush is reported as done at once; without that the
        // toolkit would wait for it.
        lv_display_set_flush_cb(display_, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        screen_ = reinterpret_cast<Widget*>(lv_display_get_screen_active(display_));
    }

    void TearDown() override {
        lv_lock();
        // Removes widgets that a test left on the screen, under the lock because the service's
        // thread may want the toolkit too. The toolkit closes next and the service stops last.
        lv_obj_clean(lv_display_get_screen_active(display_));
        lv_unlock();
        lv_deinit();
        lv_kivo_os_deinit();
        LottieServiceFixture::TearDown();
    }

    /* What the widget's canvas holds now, read under the toolkit's lock as
     * the service's thread writes it under that lock. */
    std::vector<uint8_t> canvas_pixels(LottieAnimation* anim) {
        lv_lock();
        lv_obj_t* canvas = lv_obj_get_child(widget_get_obj(lottie_animation_get_base(anim)), 0);
        const lv_draw_buf_t* buf = lv_canvas_get_draw_buf(canvas);
        const auto* data = static_cast<const uint8_t*>(buf->data);
        std::vector<uint8_t> pixels(data, data + buf->data_size);
        lv_unlock();
        return pixels;
    }

    /* A frame waiting for the lock is copied soon after the lock is let go. */
    bool shows_column(LottieAnimation* anim, int column) {
        return kivo_test::wait_until([&] { return bar_column(canvas_pixels(anim).data(), 30) == column; });
    }

    std::vector<uint8_t> front_buffer_;
    lv_display_t* display_ = nullptr;
    Widget* screen_ = nullptr;
};

TEST_F(LottieWidget, ShowsTheRenderedFrameOnTheDisplay) {
    std::string path = put("still.json", card_asset("still_72x16.json"));
    lv_lock();
    LottieAnimation* anim = lottie_animation_alloc(screen_);
    // A failed source must leave the widget able to take a good one afterwards.
    EXPECT_FALSE(lottie_animation_set_source(anim, "/ext/missing.json"));
    ASSERT_TRUE(lottie_animation_set_source(anim, path.c_str()));
    lv_unlock();
    // Byte (8 * 72) * 4 + 3 is the alpha of pixel (0, 8). The lock is free during this wait, as
    // the frame needs it to reach the canvas.
    ASSERT_TRUE(kivo_test::wait_until([&] { return canvas_pixels(anim)[(8 * 72) * 4 + 3] == 255; }));
    lv_lock();
    lv_refr_now(display_);
    lv_unlock();
    auto rgb = [this](int x, int y) {
        // The toolkit stores RGB888 as B, G, R, so the bytes are turned round for the comparisons.
        const uint8_t* p = &front_buffer_[(static_cast<size_t>(y) * 72 + x) * 3];
        return std::vector<uint8_t>{p[2], p[1], p[0]};
    };
    EXPECT_EQ(rgb(0, 8), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(rgb(71, 7), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(rgb(30, 2), (std::vector<uint8_t>{0, 0, 0}));
    lv_lock();
    lottie_animation_free(anim);
    lv_unlock();
}

TEST_F(LottieWidget, DroppedStillPictureIsRenderedAgain) {
    // A single-frame file has no later frame to replace one that was dropped.
    std::string path = put("still.json", card_asset("still_72x16.json"));
    lv_lock();
    LottieAnimation* anim = lottie_animation_alloc(screen_);
    ASSERT_TRUE(lottie_animation_set_source(anim, path.c_str()));
    ASSERT_TRUE(kivo_test::wait_blocked(service_thread()));
    advance(16); // the first frame gives up waiting for the lock
    ASSERT_TRUE(kivo_test::wait_blocked(service_thread()));
    advance(16); // and the second
    ASSERT_TRUE(kivo_test::wait_blocked(service_thread()));
    EXPECT_EQ(canvas_pixels(anim)[(8 * 72) * 4 + 3], 0);
    lv_unlock();
    EXPECT_TRUE(kivo_test::wait_until([&] { return canvas_pixels(anim)[(8 * 72) * 4 + 3] == 255; }));
    lv_lock();
    lottie_animation_free(anim);
    lv_unlock();
}

TEST_F(LottieWidget, FrameIsDroppedWhenTheToolkitIsBusyForMoreThan16Ms) {
    std::string path = put("bar.json", bar_file(30, 30, 30));
    lv_lock();
    LottieAnimation* anim = lottie_animation_alloc(screen_);
    ASSERT_TRUE(lottie_animation_set_source(anim, path.c_str()));
    lv_unlock();
    EXPECT_TRUE(shows_column(anim, 0));

    // Held for 10 ms past the frame: the frame waits and is shown.
    lv_lock();
    advance(33);
    advance(10);
    EXPECT_EQ(bar_column(canvas_pixels(anim).data(), 30), 0);
    lv_unlock();
    EXPECT_TRUE(shows_column(anim, 1));

    // Held for 16 ms past the next one: that frame is dropped...
    lv_lock();
    advance(23);
    advance(16);
    lv_unlock();
    EXPECT_EQ(bar_column(canvas_pixels(anim).data(), 30), 1);
    // ...and the one after it shows where the time has got to.
    advance(17);
    EXPECT_EQ(bar_column(canvas_pixels(anim).data(), 30), 3);
    lv_lock();
    lottie_animation_free(anim);
    lv_unlock();
}

} // namespace
