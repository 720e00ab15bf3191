/* The GUI service itself on its thread, over the board's display services and
 * a storage card, on the test clock: frames handed to both display services,
 * the check on the flushed buffer, the toolkit's log lines in the system log,
 * and a picture file rewritten on the card shown anew. */
#include "display_test_env.h"

#include <gui_i.h>
#include <widget_i.h>
#include <image.h>
#include <storage/storage.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

using display_test::Bytes;

// The power service the display services need ends with the program's tests.
const ::testing::Environment* const board_services =
    ::testing::AddGlobalTestEnvironment(new display_test::BoardServices);

/* A w x h picture of one colour (b, g, r) in the toolkit's RGB888 file format. */
std::string picture_file(uint16_t w, uint16_t h, uint8_t b, uint8_t g, uint8_t r) {
    const uint16_t stride = static_cast<uint16_t>(w * 3);
    const uint8_t header[12] = {LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_RGB888, 0, 0,
                                static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                                static_cast<uint8_t>(stride), static_cast<uint8_t>(stride >> 8), 0, 0};
    std::string file(reinterpret_cast<const char*>(header), sizeof(header));
    for(uint32_t i = 0; i < static_cast<uint32_t>(w) * h; i++) {
        file.push_back(static_cast<char>(b));
        file.push_back(static_cast<char>(g));
        file.push_back(static_cast<char>(r));
    }
    return file;
}

class GuiService : public display_test::DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        use_test_clock();
        start_front();
        start_back();
        input_events_ = kivo_pubsub_alloc();
        kivo_record_create(RECORD_INPUT_EVENTS, input_events_);
        thread_ = kivo_thread_alloc_ex("Gui", 8192, body, this);
        kivo_thread_set_appid(thread_, "gui");
        kivo_thread_start(thread_);
        ASSERT_TRUE(kivo_test::wait_until([this] { return gui_.load() != nullptr; }));
        gui = gui_.load();
    }

    void TearDown() override {
        if(thread_) {
            kivo_event_loop_stop(gui->event_loop);
            kivo_thread_join(thread_);
            kivo_thread_free(thread_);
        }
        kivo_record_destroy(RECORD_INPUT_EVENTS);
        kivo_pubsub_free(input_events_);
        DisplayTest::TearDown();
    }

    /* A filled rectangle on a display's main layer. */
    Widget* fill(GuiDisplayId display, int32_t w, int32_t h, Color color) {
        gui_lock(gui);
        Widget* widget = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display));
        widget_set_size(widget, w, h);
        widget_set_background_color(widget, color);
        gui_unlock(gui);
        return widget;
    }

    /* What the front display service was last given. Its thread copies each
     * frame while the GUI thread, holding the toolkit lock, waits in the
     * flush: read under that lock, it is a whole frame. */
    Bytes front_given() {
        gui_lock(gui);
        Bytes frame(front_->last_frame, front_->last_frame + FRONT_DISPLAY_FRAME_SIZE);
        gui_unlock(gui);
        return frame;
    }

    /* Pixel (x, y) of it as b, g, r. */
    Bytes front_shown(int x, int y) {
        Bytes frame = front_given();
        const uint8_t* p = &frame[(static_cast<size_t>(y) * 72 + x) * 3];
        return {p[0], p[1], p[2]};
    }

    Gui* gui = nullptr;

private:
    static int32_t body(void* context) {
        auto* self = static_cast<GuiService*>(context);
        Gui* gui = gui_alloc();
        self->gui_ = gui;
        kivo_event_loop_run(gui->event_loop);
        gui_free(gui);
        return 0;
    }

    KivoPubSub* input_events_ = nullptr;
    KivoThread* thread_ = nullptr;
    std::atomic<Gui*> gui_{nullptr};
};

TEST_F(GuiService, EachFrameGoesWholeToItsDisplayService) {
    fill(GuiDisplayIdFront, 10, 4, Color{0x20, 0x40, 0xF0, 0xFF});
    fill(GuiDisplayIdBack, 8, 8, Color{0xFF, 0xFF, 0xFF, 0xFF});
    // The toolkit renders on the service's 8 ms tick, every 16 ms.
    ASSERT_TRUE(advance_until([&] { return front_shown(9, 3) == (Bytes{0x20, 0x40, 0xF0}); }, 100));
    gui_lock(gui);
    Bytes front_frame(gui_display_get_frame_buffer(gui, GuiDisplayIdFront),
                      gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + GUI_FRONT_BUFFER_SIZE);
    Bytes back_frame(gui_display_get_frame_buffer(gui, GuiDisplayIdBack),
                     gui_display_get_frame_buffer(gui, GuiDisplayIdBack) + 160 * 80);
    gui_unlock(gui);
    EXPECT_EQ(front_frame[(3 * 72 + 9) * 3 + 2], 0xF0);
    EXPECT_EQ(front_shown(10, 3), (Bytes{0, 0, 0}));
    EXPECT_EQ(front_given(), front_frame);
    // The back panel gets the whole frame, four bits a pixel.
    EXPECT_EQ(back_frame[7 * 160 + 7], 0xFF);
    EXPECT_EQ(back_frame[8 * 160 + 8], 0x00);
    ASSERT_TRUE(advance_until([&] {
        auto ram = sim::back_oled().ram();
        for(size_t i = 0; i < back_frame.size(); i++) {
            if(ram[i] != back_frame[i] >> 4) return false;
        }
        return true;
    }));
}

TEST_F(GuiService, AFlushOfAnotherBufferIsFatal) {
    // Direct rendering into the display's own single buffer is what the
    // services are given; a frame from anywhere else is a broken invariant.
    EXPECT_DEATH(
        {
            static uint8_t foreign[GUI_FRONT_BUFFER_SIZE];
            gui_lock(gui);
            lv_display_t* display = gui->displays[GuiDisplayIdFront].lv_display;
            lv_display_set_buffers(display, foreign, nullptr, sizeof(foreign), LV_DISPLAY_RENDER_MODE_DIRECT);
            lv_obj_invalidate(lv_display_get_screen_active(display));
            lv_refr_now(display);
        },
        "Flush of a buffer that is not the display's");
}

TEST_F(GuiService, ToolkitLogLinesGoToTheSystemLogByLevel) {
    KivoLogLevel level = kivo_log_get_level();
    kivo_log_set_level(KivoLogLevelDebug);
    struct Case {
        lv_log_level_t level;
        const char* letter;
    };
    const Case cases[] = {
        {LV_LOG_LEVEL_WARN, "W"},
        {LV_LOG_LEVEL_ERROR, "E"},
        {LV_LOG_LEVEL_USER, "D"}, // any other level is debug
    };
    for(const Case& c : cases) {
        kivo_test::LogCapture log;
        gui_lock(gui);
        lv_log_add(c.level, "src/misc/lv_test.c", 42, "lv_test_func", "value %d", 7);
        gui_unlock(gui);
        std::string text = log.text();
        // One line: the toolkit's own line feed is gone, the log ends the line.
        std::string line = std::string("[") + c.letter + "][Gui] ";
        EXPECT_NE(text.find(line), std::string::npos) << text;
        EXPECT_NE(text.find("lv_test_func: value 7 \t(in lv_test.c line #42)\r\n"), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    }
    // The toolkit keeps its information lines to itself.
    kivo_test::LogCapture log;
    gui_lock(gui);
    lv_log_add(LV_LOG_LEVEL_INFO, "lv_test.c", 1, "f", "quiet");
    gui_unlock(gui);
    EXPECT_EQ(log.text().find("quiet"), std::string::npos);
    kivo_log_set_level(level);
}

TEST_F(GuiService, ARewrittenPictureFileIsShownAnew) {
    storage_test::host_write(storage_->ext() / "pic.bin", picture_file(6, 6, 0x00, 0x00, 0xFF));
    gui_lock(gui);
    Image* image = image_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    ASSERT_TRUE(image_set_source(image, "/ext/pic.bin"));
    gui_unlock(gui);
    ASSERT_TRUE(advance_until([&] { return front_shown(2, 2) == (Bytes{0x00, 0x00, 0xFF}); }, 100));

    // Rewritten through the storage service, which tells its readers.
    auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::string blue = picture_file(6, 6, 0xFF, 0x00, 0x00);
    ASSERT_TRUE(storage_file_open(file, "/ext/pic.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    ASSERT_EQ(storage_file_write(file, blue.data(), blue.size()), blue.size());
    storage_file_close(file);
    storage_file_free(file);
    kivo_record_close(RECORD_STORAGE);

    // The GUI's loop drops the decoded picture; the next drawing reads the file again.
    auto redraw_shows_blue = [&] {
        gui_lock(gui);
        lv_obj_invalidate(widget_get_obj(image_get_base(image)));
        gui_unlock(gui);
        return advance_until([&] { return front_shown(2, 2) == (Bytes{0xFF, 0x00, 0x00}); }, 40);
    };
    EXPECT_TRUE(kivo_test::wait_until(redraw_shows_blue, 2000));
    gui_lock(gui);
    image_free(image);
    gui_unlock(gui);
}

} // namespace
