// POST and DELETE /api/display/draw end to end inside the firmware: the web
// server's display area, a real loader and desktop, and the canvas
// application started by them, beside a stand-in focus application.
#include "../mg_compat/mg_test_util.h"
#include "storage_test_env.h"
#include "usb_network_record.h"

#include <canvas_app_i.h>
#include <desktop_i.h>
#include <gui_i.h>
#include <http_api/http_api_display.h>
#include <loader_i.h>
#include <lvgl_test_env.hpp>
#include <web_server_i.h>

#include <gtest/gtest.h>
#include <kivo.h>
#include <kivo_test.h>

#include <atomic>
#include <thread>
#include <string>

using namespace mg_test;

namespace {

/* The focus application's stand-in: runs until asked to exit. */
int32_t focus_app(void*) {
    // The run call blocks the application's thread, so the application counts as started for as
    // long as the loop turns. The loop is freed only after run has returned.
    KivoEventLoop* loop = kivo_event_loop_alloc();
    kivo_event_loop_run(loop);
    kivo_event_loop_free(loop);
    return 0;
}

// The canvas entry has to stay last: boot() leaves it out by passing a shorter count over this
// same array.
const OrvanInternalApplication kApps[] = {
    {focus_app, "Vorn", "vorn", 4096, 0},
    {canvas_app, "Canvas", "canvas", 8192, 0},
};
// Covers index 0 alone, so a loader given this count knows Vorn but has no canvas to start.
const size_t kAppsWithoutCanvas = 1;

// Runs a callable on a kivo thread and joins it on destruction. Deleting a Thread therefore blocks
// until the body returns, so whoever deletes it must first make the body's event loop stop, as
// TearDown does.
class Thread {
public:
    template <class Body> explicit Thread(const char* name, Body body) : body_(body) {
        // The thread receives this as its context, so the object must stay at one address until it
        // is joined. body_ is already set by the initialiser list when the thread starts to read
        // it.
        thread_ = kivo_thread_alloc_ex(name, 8192, run, this);
        kivo_thread_start(thread_);
    }
    ~Thread() {
        // Joined before anything is freed: the running body still lives in body_, which is
        // destroyed after this destructor's own code.
        kivo_thread_join(thread_);
        kivo_thread_free(thread_);
    }

private:
    static int32_t run(void* context) {
        static_cast<Thread*>(context)->body_();
        return 0;
    }
    std::function<void()> body_;
    KivoThread* thread_;
};

class DrawEndpoint : public lvtest::LvglTest {
protected:
    // Builds the system from the bottom up: displays, GUI record, network record and switch state
    // exist before the threads that may need them start. The loader and desktop pointers are
    // filled in by those threads, and nothing here waits for them explicitly, so a test that uses
    // the desktop directly waits for its pointer first.
    void boot(uint8_t switch_position, bool with_canvas = true) {
        front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        gui = {};
        gui.displays[GuiDisplayIdFront] = {front->disp, front->buf.data(), nullptr};
        gui.displays[GuiDisplayIdBack] = {back->disp, back->buf.data(), nullptr};
        gui_layers_init(&gui);
        kivo_record_create(RECORD_GUI, &gui);
        web_test::usb_network_record_ensure();
        // Filled before the desktop's thread starts, so the desktop finds a switch position as
        // soon as it is built from its configuration.
        switch_pos = kivo_state_alloc(1);
        kivo_state_set(switch_pos, &switch_position);

        LoaderConfig loader_config = {};
        loader_config.tables[3] = {kApps, with_canvas ? KIVO_COUNT_OF(kApps) : kAppsWithoutCanvas};
        // The configuration is captured by value because it is a local of boot(), which may return
        // while this thread is still reading it. The loader is allocated, run and freed on this
        // one thread.
        loader_thread = new Thread("LoaderSrv", [this, loader_config] {
            Loader* l = loader_alloc_ex(&loader_config);
            loader = l;
            kivo_event_loop_run(l->event_loop);
            loader_free(l);
        });
        desktop_thread = new Thread("DesktopSrv", [this] {
            DesktopConfig config = {};
            config.switch_pos = switch_pos;
            Desktop* d = desktop_alloc_ex(&config);
            // Published before the hold below, so a test can reach a held desktop and put requests
            // in its queue while its loop is not yet running.
            desktop = d;
            // A held desktop takes no request until released.
            if(desktop_hold) kivo_semaphore_acquire(desktop_hold, KivoWaitForever);
            kivo_event_loop_run(d->event_loop);
            desktop_free(d);
        });
        in_server([&] { server = web_server_alloc(); });
    }
    // Takes the system down in reverse: the web server first, as it makes requests of the others,
    // then the desktop, then the loader, and last the record and the screens they drew on.
    void TearDown() override {
        in_server([&] { web_server_free(server); });
        // A desktop still blocked on the semaphore would never enter its loop, and deleting its
        // thread below would wait forever. Without a hold, or after an earlier release, this
        // changes nothing.
        release_desktop();
        ASSERT_TRUE(kivo_test::wait_until([this] { return desktop.load() != nullptr; }));
        kivo_event_loop_stop(desktop.load()->event_loop);
        delete desktop_thread;
        // The lock has to clear while the loader's loop still runs; after the loop is stopped, its
        // thread could no longer handle the end of an application.
        loader_stop(loader);
        EXPECT_TRUE(kivo_test::wait_until([this] { return !loader_is_locked(loader); }));
        kivo_event_loop_stop(loader.load()->event_loop);
        delete loader_thread;
        kivo_state_free(switch_pos);
        // Freed only now because the desktop's thread, joined above, may have been waiting on it.
        if(desktop_hold) kivo_semaphore_free(desktop_hold);
        kivo_record_destroy(RECORD_GUI);
        lv_obj_clean(lv_display_get_screen_active(front->disp));
        lv_obj_clean(lv_display_get_screen_active(back->disp));
        LvglTest::TearDown();
    }

    /* The next boot's desktop waits for release_desktop before it runs. */
    void hold_desktop() {
        // Starts with none of its single permit available, so the acquire in the desktop's thread
        // blocks. Call this before boot(), since that thread looks at the pointer once.
        desktop_hold = kivo_semaphore_alloc(1, 0);
    }
    void release_desktop() {
        // The flag makes a second call harmless: a test may release the desktop itself, and
        // TearDown then calls this again.
        if(desktop_hold && !desktop_released) kivo_semaphore_release(desktop_hold);
        desktop_released = true;
    }

    // Runs the body under the web server's application identity, which its allocation, its
    // requests and its release share. Callers read what the body wrote as soon as this returns.
    void in_server(const std::function<void()>& body) {
        storage_test::run_as_app("web_server", [&] {
            body();
            return 0;
        });
    }
    /* Status and body of one request. */
    std::string call(const std::string& method, const std::string& target, const std::string& body = "") {
        std::string reply;
        in_server([&] {
            struct mg_connection* c =
                mg_mock_accept(&server->mgr, web_server_event_handler, server, true, "EX", web_test::kUsbClient);
            // Set before the request is fed, because the handler runs on those bytes: the
            // connection then has the USB addresses on both its local and its remote end.
            c->loc.ip.ip4 = web_test::kUsbDevice;
            feed(c, method + " " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                        body);
            reply = sent(c);
            mg_mock_close(c);
            mg_mgr_poll(&server->mgr, 0);
        });
        // "HTTP/1.1 " takes nine characters, so three characters from index 9 are the status, such
        // as 200. The body starts four characters past the start of the blank line's marker;
        // without a marker it is left empty.
        size_t head = reply.find("\r\n\r\n");
        return reply.substr(9, 3) + " " + (head == std::string::npos ? "" : reply.substr(head + 4));
    }
    // Gives an empty string when the loader reports no application, which the tests use to mean
    // that nothing runs. The name is copied out before its KivoString is freed.
    std::string running() {
        KivoString* name = kivo_string_alloc();
        std::string result = loader_get_application_name(loader, name) ? kivo_string_get_cstr(name) : "";
        kivo_string_free(name);
        return result;
    }
    // A timeout of 0 makes a missing canvas an immediate false, the same answer as a missing
    // element. The record stays open during the lookup and is closed only if it was opened.
    bool has_element(const char* id) {
        auto* canvas = static_cast<CanvasApp*>(kivo_record_open_timeout(RECORD_CANVAS, 0));
        if(canvas == nullptr) return false;
        // Asked on the canvas thread's terms: an update answers first.
        bool found = canvas_app_find_widget(canvas, id) != nullptr;
        kivo_record_close(RECORD_CANVAS);
        return found;
    }

    storage_test::StorageService storage;
    // gui keeps raw pointers into these displays' buffers, so they must live as long as the GUI is
    // in use.
    std::unique_ptr<lvtest::TestDisplay> front, back;
    Gui gui;
    KivoState* switch_pos = nullptr;
    // Written by the service threads and read by the test's thread, hence atomic; null until the
    // service has been allocated.
    std::atomic<Loader*> loader{nullptr};
    std::atomic<Desktop*> desktop{nullptr};
    Thread* loader_thread = nullptr;
    Thread* desktop_thread = nullptr;
    KivoSemaphore* desktop_hold = nullptr;
    bool desktop_released = false;
    WebServer* server = nullptr;
};

// The arguments are pasted in without JSON escaping, so they must hold no quotes or backslashes.
std::string draw_body(const char* app_id, const char* id) {
    return std::string("{\"app_id\":\"") + app_id + "\",\"elements\":[{\"id\":\"" + id +
           "\",\"type\":\"text\",\"text\":\"hello\",\"font\":\"small\"}]}";
}

const char kOk[] = "200 {\"result\":\"OK\"}\n";
const char kBad[] = "400 {\"error\":\"Bad Request\"}\n";

TEST_F(DrawEndpoint, TheDesktopBringsTheCanvasToTheFront) {
    boot(InputSwitchPositionApps); // nothing of the switch's runs here
    // A body without elements is refused before any start is asked for, so still nothing runs
    // afterwards.
    EXPECT_EQ(call("POST", "/api/display/draw", "{\"app_id\":\"a\"}"), kBad);
    EXPECT_EQ(running(), "");
    EXPECT_EQ(call("POST", "/api/display/draw", draw_body("a", "t1")), kOk);
    EXPECT_EQ(running(), "Canvas");
    EXPECT_TRUE(has_element("t1"));
    // A new id adds an element beside those already drawn, so t1 must survive this request.
    EXPECT_EQ(call("POST", "/api/display/draw", draw_body("a", "t2")), kOk);
    EXPECT_TRUE(has_element("t1"));
    EXPECT_TRUE(has_element("t2"));
    // A redraw as another type is refused.
    EXPECT_EQ(call("POST", "/api/display/draw",
                  "{\"app_id\":\"a\",\"elements\":[{\"id\":\"t1\",\"type\":\"image\",\"builtin_image\":\"vorn/x\"}]}"),
        kBad);
    // Deleting another application's elements keeps these.
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=z"), kOk);
    EXPECT_TRUE(has_element("t1"));
    // An id over 63 characters is nobody's: it does not mean "all".
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=" + std::string(64, 'a')), kOk);
    EXPECT_TRUE(has_element("t1"));
    // Removing the last elements ends the canvas, but only after the reply has gone out, so its
    // exit is polled for.
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=a"), kOk);
    EXPECT_TRUE(kivo_test::wait_until([&] { return running().empty(); }));
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
    // With nothing running a delete is answered all the same.
    EXPECT_EQ(call("DELETE", "/api/display/draw"), kOk);
}

TEST_F(DrawEndpoint, TheFocusApplicationHasPriority) {
    boot(InputSwitchPositionVorn);
    // The desktop starts Vorn from its own thread after boot() has returned, so the request must
    // not be sent before Vorn is seen running.
    ASSERT_TRUE(kivo_test::wait_until([&] { return running() == "Vorn"; }));
    EXPECT_EQ(call("POST", "/api/display/draw", draw_body("a", "t1")), "423 {\"error\":\"Loader is busy with another app\"}\n");
    EXPECT_EQ(running(), "Vorn");
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
    EXPECT_EQ(call("DELETE", "/api/display/draw"), kOk);
    EXPECT_EQ(running(), "Vorn");
}

TEST_F(DrawEndpoint, ACanvasThatNeverStartsAnswers503) {
    kivo_test::ManualClock clock;
    boot(InputSwitchPositionApps, false);
    std::atomic<bool> done{false};
    std::string reply;
    // The call blocks until the server gives up on the canvas, so it needs a thread of its own
    // while this one moves the clock. done is set after reply, so seeing it means the reply is
    // complete.
    std::thread request([&] {
        reply = call("POST", "/api/display/draw", draw_body("a", "t1"));
        done = true;
    });
    // The desktop's timers and the wait for the canvas run on the test clock.
    ASSERT_TRUE(kivo_test::wait_until(
        [&] {
            clock.advance(100);
            return done.load();
        },
        60000));
    request.join();
    EXPECT_EQ(reply, "503 {\"error\":\"Failed to load app\"}\n");
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
}

TEST_F(DrawEndpoint, ARefusedStartAnswers503) {
    // The test clock stands still: an answer that waited for the canvas
    // would never come.
    kivo_test::ManualClock clock;
    hold_desktop();
    boot(InputSwitchPositionApps);
    ASSERT_TRUE(kivo_test::wait_until([&] { return desktop.load() != nullptr; }));
    // Held, the desktop takes none of its start requests: its queue fills.
    size_t taken = 0;
    while(taken <= DESKTOP_START_QUEUE_SIZE && desktop_replace_current_app(desktop, API_DISPLAY_CANVAS_APPID, "")) taken++;
    // Shows that the loop ended on a refusal. If nothing were refused, taken would reach the queue
    // size plus one and this would fail.
    ASSERT_LE(taken, size_t(DESKTOP_START_QUEUE_SIZE));
    EXPECT_EQ(call("POST", "/api/display/draw", draw_body("a", "t1")), "503 {\"error\":\"Failed to load app\"}\n");
    EXPECT_FALSE(kivo_record_exists(RECORD_CANVAS));
    // Released, it takes the queue again.
    release_desktop();
    EXPECT_TRUE(kivo_test::wait_until([&] { return kivo_message_queue_get_count(desktop.load()->start_queue) == 0; }));
}

} // namespace
