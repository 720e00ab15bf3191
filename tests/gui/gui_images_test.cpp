// Pictures and frame animations from the SD card, and display snapshots.
#include <gtest/gtest.h>

#include <anim_image.h>
#include <image.h>
#include <kivo_test.h>
#include <lv_storage_driver.h>
#include <snap_image.h>
#include <storage_test_env.h>
#include <widget_i.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using storage_test::StorageService;

// The toolkit's clock in milliseconds. It stands still unless run() advances it, so the frame
// timing in these tests does not depend on the speed of the machine.
uint32_t lv_now;

// Builds an animation file in memory: seven little-endian 32-bit words (magic, zero, fps, bytes
// per pixel, width, height, frame count), 28 bytes in all, then the raw frames. Ten frames of 72 x
// 16 x 3 give 28 + 34560 = 34588 bytes. The defaults are valid, so a test overrides just the field
// it wants to be wrong.
std::string anim_file(uint32_t frames, uint32_t w, uint32_t h, uint32_t bpp, uint32_t fps = 10, uint32_t magic = 105) {
    std::string out;
    for(uint32_t v : {magic, 0u, fps, bpp, w, h, frames}) {
        for(int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
    }
    // Every byte of frame i is i, so the shown frame can be told from any pixel.
    for(uint32_t f = 0; f < frames; f++) out.append(static_cast<size_t>(w) * h * bpp, static_cast<char>(f));
    return out;
}

class GuiImages : public ::testing::Test {
protected:
    // Sets up the toolkit before anything that registers with it: first the clock, then the
    // storage driver that opens picture paths, then a display. The display draws in direct mode
    // into a buffer of the full screen size, so front_buffer holds the whole picture and pixel (x,
    // y) is at (y * 72 + x) * 3.
    void SetUp() override {
        lv_init();
        lv_now = 0;
        lv_tick_set_cb([] { return lv_now; });
        lv_storage_driver_init();
        front_buffer.assign(72 * 16 * 3, 0);
        display = lv_display_create(72, 16);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_RGB888);
        lv_display_set_buffers(
            display, front_buffer.data(), nullptr, static_cast<uint32_t>(front_buffer.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
        // Nothing has to be sent anywhere, so the flush is reported done at once; otherwise the
        // next refresh would wait for it.
        lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        // The toolkit's screen object stands in as the parent widget, which makes everything a
        // test allocates its child.
        screen = reinterpret_cast<Widget*>(lv_display_get_screen_active(display));
    }
    // Takes things down in reverse: the remaining objects go first, while the storage driver and
    // the toolkit they may use still exist. The buffer and the storage service are members, so
    // they outlive this call.
    void TearDown() override {
        lv_obj_clean(lv_display_get_screen_active(display));
        lv_storage_driver_deinit();
        lv_deinit();
    }
    void put(const char* name, const std::string& data) {
        storage_test::host_write(storage.ext() / name, data);
    }
    /* Runs the toolkit's timers for ms milliseconds, a millisecond at a time. */
    void run(uint32_t ms) {
        // The steps are single milliseconds because a timer that is overdue by several periods
        // runs just once per handler call. One jump of 300 ms would advance a 10 fps animation by
        // one frame and not three.
        for(uint32_t i = 0; i < ms; i++) {
            lv_now++;
            lv_timer_handler();
        }
    }
    // Reads the frame number from the first byte of the canvas, the widget's first child. This
    // works for files from anim_file, where each byte of a frame is the frame's number.
    static int shown(AnimImage* a) {
        lv_obj_t* canvas = lv_obj_get_child(widget_get_obj(anim_image_get_base(a)), 0);
        return static_cast<const uint8_t*>(lv_canvas_get_buf(canvas))[0];
    }

    StorageService storage;
    std::vector<uint8_t> front_buffer;
    lv_display_t* display = nullptr;
    Widget* screen = nullptr;
};

TEST_F(GuiImages, AnimationFilesAreCheckedBeforeTheyPlay) {
    struct Case {
        const char* name;
        std::string data;
        bool ok;
        const char* message;
    };
    std::string exact = anim_file(10, 72, 16, 3);
    ASSERT_EQ(exact.size(), 34588u);
    // Starts as a bare 28-byte header and gets its dimensions patched in at offset 16 and its
    // frame count at offset 24. With a product that wraps to 0, the expected size would be 28,
    // exactly the size of this file. The strings need explicit lengths because they contain zero
    // bytes.
    std::string wrapping = anim_file(0, 0, 0, 3);
    // 65536 x 65536 x 3 x 1 wraps to 0 in 32 bits: the size check must not be fooled.
    wrapping.replace(16, 8, std::string("\x00\x00\x01\x00\x00\x00\x01\x00", 8));
    wrapping.replace(24, 4, std::string("\x01\x00\x00\x00", 4));
    const Case cases[] = {
        {"exact.anim", exact, true, ""},
        {"long.anim", exact + "x", false, "Incorrect file size: 34589. Expected size: 34588"},
        {"short.anim", exact.substr(0, exact.size() - 1), false, "Frames: 10, BPP: 3, Width: 72, Height: 16"},
        {"fps100.anim", anim_file(2, 4, 4, 1, 100), true, ""},
        {"fps101.anim", anim_file(2, 4, 4, 1, 101), false, "Unsupported fps: 101. Must be less than 100"},
        {"bpp2.anim", anim_file(2, 4, 4, 2), false, "Unsupported bytes per pixel: 2. Must be 3 (RGB888) or 1 (L8)"},
        {"magic.anim", anim_file(2, 4, 4, 1, 10, 7), false, "Invalid magic num: 7"},
        {"noframes.anim", anim_file(0, 4, 4, 1), false, "Frames: 0"},
        {"wrapping.anim", wrapping, false, "Frames: 1, BPP: 3, Width: 65536, Height: 65536"},
        {"header.anim", exact.substr(0, 20), false, "Failed to read file header"},
    };
    // One widget serves all the cases, so a good file has to load after a refused one, and a
    // refused one has to replace the picture that was showing.
    AnimImage* a = anim_image_alloc(screen);
    for(const Case& c : cases) {
        put(c.name, c.data);
        kivo_test::LogCapture log;
        std::string path = std::string("/ext/") + c.name;
        EXPECT_EQ(anim_image_set_source(a, path.c_str()), c.ok) << c.name;
        if(!c.ok) {
            EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << ": " << log.text();
            // Only a header that was read and failed its checks is called corrupt.
            bool validated = c.message != std::string("Failed to read file header");
            EXPECT_EQ(log.text().find("Corrupt or invalid file") != std::string::npos, validated) << c.name;
            lv_obj_t* canvas = lv_obj_get_child(widget_get_obj(anim_image_get_base(a)), 0);
            EXPECT_EQ(lv_canvas_get_draw_buf(canvas)->header.w, 9u);  // the load-error icon
        }
    }
    kivo_test::LogCapture log;
    // A file that cannot be opened has its own message, and it is not called corrupt because
    // nothing was read from it.
    EXPECT_FALSE(anim_image_set_source(a, "/ext/missing.anim"));
    EXPECT_NE(log.text().find("Failed to open file /ext/missing.anim"), std::string::npos);
    EXPECT_EQ(log.text().find("Corrupt or invalid file"), std::string::npos);
    anim_image_free(a);
}

TEST_F(GuiImages, RangesPlayOnceLoopAndQueue) {
    put("twenty.anim", anim_file(20, 2, 2, 1));  // 10 fps: a frame every 100 ms
    AnimImage* a = anim_image_alloc(screen);
    // The callback is a plain function pointer and its lambda cannot capture, so the counter is
    // static. It is reset by hand because it keeps its value if the test is repeated in one
    // process.
    static int completed;
    completed = 0;
    anim_image_set_completed_callback(a, [](AnimImage*, void*) { completed++; }, nullptr);
    ASSERT_TRUE(anim_image_set_source(a, "/ext/twenty.anim"));
    EXPECT_EQ(shown(a), 0);
    EXPECT_EQ(anim_image_get_frame_count(a), 20u);
    run(300);
    EXPECT_EQ(shown(a), 3);  // loops over all frames from the start

    // 5..1000 clamps to 5..19 and plays once.
    anim_image_set_range(a, 5, 1000, false, false);
    EXPECT_EQ(shown(a), 5);
    // From frame 5 to 19 is 14 steps of 100 ms. The completion is counted as soon as the last
    // frame shows, not one period later.
    run(1400);
    EXPECT_EQ(shown(a), 19);
    EXPECT_EQ(completed, 1);
    run(500);
    EXPECT_EQ(shown(a), 19);  // stopped
    EXPECT_EQ(completed, 1);

    // A range queued with wait_end takes over at the end of a looping one.
    anim_image_set_range(a, 0, 2, true, false);
    anim_image_set_range(a, 10, 11, false, true);
    // The looping range 0..2 needs 200 ms to reach its last frame. The next step would return to
    // 0, but the queued range takes that step and shows 10. Both ranges together add a single
    // completion.
    run(200);
    EXPECT_EQ(shown(a), 2);
    run(100);
    EXPECT_EQ(shown(a), 10);
    run(100);
    EXPECT_EQ(shown(a), 11);
    EXPECT_EQ(completed, 2);
    anim_image_free(a);
}

TEST_F(GuiImages, FrameCallbacksStopStartAndShortFiles) {
    put("twenty.anim", anim_file(20, 2, 2, 1));
    put("two.anim", anim_file(2, 2, 2, 1));
    AnimImage* a = anim_image_alloc(screen);
    static std::vector<int> called;
    called.clear();
    ASSERT_TRUE(anim_image_set_source(a, "/ext/twenty.anim"));
    anim_image_set_frame_callback(
        a,
        3,
        [](AnimImage* image, void*) -> uint32_t {
            called.push_back(shown(image));  // still the frame before
            return 7;
        },
        nullptr);
    // In 800 ms the animation gets to frame 8. The callback is set for frame 3 and runs while 2
    // still shows; its return value names the next frame to call at, so it runs again before 7,
    // with 6 showing.
    run(800);
    EXPECT_EQ(called, (std::vector<int>{2, 6}));

    anim_image_stop(a);
    // The frame is remembered rather than written as a number, since what counts is that playing
    // resumes at the one after it.
    int at_stop = shown(a);
    run(500);
    EXPECT_EQ(shown(a), at_stop);
    anim_image_start(a);  // reopens the file at the next frame
    run(100);
    EXPECT_EQ(shown(a), at_stop + 1);

    // One or two frames: the first shows, and playing waits for a start.
    ASSERT_TRUE(anim_image_set_source(a, "/ext/two.anim"));
    run(500);
    EXPECT_EQ(shown(a), 0);
    anim_image_start(a);
    run(100);
    EXPECT_EQ(shown(a), 1);
    anim_image_free(a);
}

TEST_F(GuiImages, ImagesShowTheirFileOrTheErrorIcon) {
    std::string bin;
    // A 12-byte toolkit image header: magic, colour format, two flag bytes, then width 3, height 2
    // and stride 3 as little-endian 16-bit values, and two reserved bytes. One byte per pixel
    // makes 3 * 2 = 6 bytes of data.
    const uint8_t header[] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, 3, 0, 2, 0, 3, 0, 0, 0};
    bin.assign(reinterpret_cast<const char*>(header), sizeof(header));
    bin.append(6, '\x80');
    put("grey_3x2.bin", bin);
    Image* image = image_alloc(screen);
    EXPECT_TRUE(image_set_source(image, "/ext/grey_3x2.bin"));
    // The toolkit computes sizes lazily, so the layout has to be updated before a width is read.
    lv_obj_update_layout(lv_display_get_screen_active(display));
    EXPECT_EQ(widget_get_width(image_get_base(image)), 3);
    EXPECT_FALSE(image_set_source(image, "/ext/nothing.bin"));
    lv_obj_update_layout(lv_display_get_screen_active(display));
    EXPECT_EQ(widget_get_width(image_get_base(image)), 9);
    lv_refr_now(display);
    // The icon's corner is opaque magenta.
    EXPECT_EQ(front_buffer[0], 0xFF);
    EXPECT_EQ(front_buffer[1], 0x00);
    EXPECT_EQ(front_buffer[2], 0xFF);
    image_free(image);
}

TEST_F(GuiImages, AliasedPicturesAreTheCallersOwn) {
    // The application's "/assets" folder; the toolkit draws on another thread later.
    std::string bin;
    const uint8_t header[] = {0x19, LV_COLOR_FORMAT_L8, 0, 0, 3, 0, 2, 0, 3, 0, 0, 0};
    bin.assign(reinterpret_cast<const char*>(header), sizeof(header));
    bin.append(6, '\x80');
    put("apps_assets/vorn/grey.bin", bin);
    Image* image = image_alloc(screen);
    // The "/assets" path leads to this file just for a caller with that application id. The source
    // is set under the id but drawn below without it, so the picture can show only if the path was
    // resolved while the source was being set.
    ASSERT_EQ(storage_test::run_as_app("vorn", [&] { return image_set_source(image, "/assets/grey.bin") ? 1 : 0; }), 1);
    lv_refr_now(display); // here, on a thread without that application id
    EXPECT_EQ(front_buffer[0], 0x80);
    image_free(image);
}

TEST_F(GuiImages, SnapshotsBlurAndDim) {
    // One white pixel in the middle of a black frame.
    std::fill(front_buffer.begin(), front_buffer.end(), 0);
    // Finds a pixel's first byte in a buffer of the display's layout; the snapshot's canvas uses
    // the same layout.
    auto px = [&](std::vector<uint8_t>& buf, int x, int y) { return &buf[(static_cast<size_t>(y) * 72 + x) * 3]; };
    SnapImage* snap = snap_image_alloc(screen);
    auto snapped = [&](int x, int y) {
        lv_obj_t* canvas = lv_obj_get_child(widget_get_obj(snap_image_get_base(snap)), 0);
        return static_cast<const uint8_t*>(lv_canvas_get_buf(canvas))[(static_cast<size_t>(y) * 72 + x) * 3];
    };
    struct Case {
        uint8_t blur, dim;
        int centre, neighbour;
    };
    // Each 127 of blur strength is one pass of a 3x3 average. In the second pass the neighbour's
    // window covers six of the nine pixels that hold 20, so it gets 120 / 9 = 13, while the centre
    // still sees all nine and stays at 20.
    const Case cases[] = {
        {0, 0, 180, 0},
        {100, 0, 180, 0},    // below one pass: nothing
        {127, 0, 20, 20},    // one pass: 180 / 9 spread over the 3x3
        {254, 0, 20, 13},    // two passes: the 3x3 block of 20 spreads again
        {0, 127, 90, 0},     // darkened by 127: 180 * 128 / 255
    };
    for(const Case& c : cases) {
        // The picture is written straight into the display's buffer, from which the snapshot is
        // taken, and is rebuilt for each case.
        std::fill(front_buffer.begin(), front_buffer.end(), 0);
        std::fill(px(front_buffer, 10, 8), px(front_buffer, 10, 8) + 3, 180);
        snap_image_set_effect(snap, SnapImageEffectBlur, c.blur);
        snap_image_set_effect(snap, SnapImageEffectDim, c.dim);
        snap_image_capture_display(snap);
        EXPECT_EQ(snapped(10, 8), c.centre) << int(c.blur) << "/" << int(c.dim);
        EXPECT_EQ(snapped(11, 8), c.neighbour) << int(c.blur) << "/" << int(c.dim);
    }
    // At the border the sum is still divided by 9.
    std::fill(front_buffer.begin(), front_buffer.end(), 90);
    snap_image_set_effect(snap, SnapImageEffectBlur, 127);
    snap_image_set_effect(snap, SnapImageEffectDim, 0);
    snap_image_capture_display(snap);
    // At the corner five of the nine positions lie outside the picture and add nothing: 4 * 90 / 9
    // = 40. Away from the border all nine count, and an even grey stays 90.
    EXPECT_EQ(snapped(0, 0), 40);  // 4 pixels of 90
    EXPECT_EQ(snapped(5, 5), 90);
    EXPECT_DEATH(snap_image_set_effect(snap, static_cast<SnapImageEffect>(2), 1), "");
    snap_image_free(snap);
}

TEST_F(GuiImages, WritesAndRemovesAnnounceStalePictures) {
    static std::vector<int> events;
    events.clear();
    KivoPubSub* pubsub = storage_get_pubsub(storage.storage());
    KivoPubSubSubscription* sub = kivo_pubsub_subscribe(
        pubsub, [](const void* m, void*) { events.push_back(static_cast<const StorageEvent*>(m)->type); }, nullptr);
    // Counts just the change events, so other events on the same channel do not disturb the
    // numbers.
    auto changes = [] { return std::count(events.begin(), events.end(), StorageEventTypeFileChanged); };
    ASSERT_TRUE(storage_test::write_file(storage.storage(), "/ext/pic.bin", "x"));
    EXPECT_EQ(changes(), 1);
    storage_test::read_file(storage.storage(), "/ext/pic.bin");
    EXPECT_EQ(changes(), 1);  // reading changes nothing
    EXPECT_EQ(storage_common_remove(storage.storage(), "/ext/pic.bin"), FSE_OK);
    EXPECT_EQ(changes(), 2);
    // The file is already gone. The failed remove must not announce a change, so the count stays
    // at 2.
    EXPECT_NE(storage_common_remove(storage.storage(), "/ext/pic.bin"), FSE_OK);
    EXPECT_EQ(changes(), 2);
    kivo_pubsub_unsubscribe(pubsub, sub);

    // What the GUI does on the event: the rewritten picture shows at its new size.
    auto bin = [](uint8_t w) {
        std::string data = {0x19, LV_COLOR_FORMAT_L8, 0, 0, static_cast<char>(w), 0, 2, 0, static_cast<char>(w), 0, 0, 0};
        return data + std::string(static_cast<size_t>(w) * 2, '\x40');
    };
    put("pic.bin", bin(3));
    Image* image = image_alloc(screen);
    ASSERT_TRUE(image_set_source(image, "/ext/pic.bin"));
    put("pic.bin", bin(5));
    // The toolkit caches pictures by their source, and the path is the same for both versions.
    // Passing null drops all entries, so the second image_set_source reads the new header and not
    // the old width of 3.
    lv_image_cache_drop(nullptr);
    ASSERT_TRUE(image_set_source(image, "/ext/pic.bin"));
    lv_obj_update_layout(lv_display_get_screen_active(display));
    EXPECT_EQ(widget_get_width(image_get_base(image)), 5);
    image_free(image);
}

} // namespace
