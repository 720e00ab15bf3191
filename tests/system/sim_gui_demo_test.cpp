// The simulator's GUI demo (--gui-demo): the Lottie animation plays on the front panel, keys reach
// the focused module on the back through the GUI's input path, and every page opens, seen through
// plumo-ctl's pictures of the panel models.
#include "sim_helpers.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace {

constexpr int page_count = 11;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* Polls `done` every 100 ms for up to `tenths` tenths of a second. */
bool eventually(const std::function<bool()>& done, int tenths = 100) {
    for(int i = 0; i < tenths; i++) {
        if(done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class SimGuiDemo : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        socket = dir + "/ctl.sock";
        sim = std::make_unique<SimProcess>(
            std::vector<std::string>{"--sdcard", dir + "/sdcard", "--no-keys", "--ctl-socket", socket, "--gui-demo"});
        ASSERT_TRUE(sim->wait_for("Startup complete")) << sim->output();
        // A bright room: the panels at full brightness, far from the threshold of a lit pixel.
        ASSERT_EQ(run_ctl(socket, "light 2000").status, 0);
        ASSERT_TRUE(eventually([&] { return status().find("page: 1/11 menu") != std::string::npos; })) << status();
        // Brightness follows the light gradually: wait until the still menu stops changing, so that
        // a picture that differs shows movement, not the fade.
        ASSERT_TRUE(eventually([&] {
            std::string a = read_file(shot("back", "settle_a"));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return lit_pixels(shot("back", "settle_b")) > 0 && read_file(dir + "/settle_b.png") == a;
        }));
    }
    void TearDown() override {
        EXPECT_EQ(sim->output().find("CRASH"), std::string::npos) << sim->output();
    }

    std::string status() {
        return run_ctl(socket, "demo").out;
    }
    bool status_has(const std::string& text) {
        return eventually([&] { return status().find(text) != std::string::npos; }, 50);
    }
    void key(const std::string& name) {
        ASSERT_EQ(run_ctl(socket, "key tap " + name).status, 0);
    }
    /* A picture of a panel: its path. */
    std::string shot(const std::string& panel, const std::string& name) {
        std::string path = dir + "/" + name + ".png";
        CtlRun run = run_ctl(socket, "screenshot " + panel + " " + path);
        EXPECT_EQ(run.status, 0) << run.out;
        return path;
    }

    std::string dir, socket;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(SimGuiDemo, FrontPlaysTheLottieAnimation) {
    // The pulsing dot: lit, smaller than the panel, and different from one picture to the next.
    long long lit_a = 0, lit_b = 0;
    bool moving = eventually([&] {
        std::string a = shot("front", "front_a");
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        std::string b = shot("front", "front_b");
        lit_a = lit_pixels(a);
        lit_b = lit_pixels(b);
        return lit_a > 0 && lit_b > 0 && read_file(a) != read_file(b);
    });
    EXPECT_TRUE(moving) << "lit pixels " << lit_a << ", " << lit_b;
    EXPECT_LT(lit_a, 720 * 160 / 4) << "more than a dot is lit";
}

TEST_F(SimGuiDemo, KeysMoveTheFocusAndTurnThePages) {
    std::string before = read_file(shot("back", "menu"));
    key("up");
    EXPECT_TRUE(eventually([&] { return read_file(shot("back", "menu_up")) != before; }, 50))
        << "Up did not move the menu's focus";
    EXPECT_NE(status().find("page: 1/11 menu"), std::string::npos);

    // Ok on the second row opens its page; a Back the page leaves alone turns to the next.
    key("ok");
    EXPECT_TRUE(status_has("page: 3/11 var-item-list")) << status();
    EXPECT_NE(status().find("last choice: menu var-item-list"), std::string::npos) << status();
    key("back");
    EXPECT_TRUE(status_has("page: 4/11 dialog")) << status();

    // The dialog: Up focuses the second option, Ok chooses it.
    std::string dialog = read_file(shot("back", "dialog"));
    key("up");
    EXPECT_TRUE(eventually([&] { return read_file(shot("back", "dialog_up")) != dialog; }, 50))
        << "Up did not move the dialog's focus";
    key("ok");
    EXPECT_TRUE(status_has("last choice: dialog 1")) << status();

    // The value list: Ok edits, Up adds a step (the callback reports the new value), Back only ends editing.
    std::string chosen = read_file(shot("back", "dialog_chosen"));
    ASSERT_EQ(run_ctl(socket, "demo page var-item-list").status, 0);
    // The page is drawn after the command returns: wait for it, still, before Ok.
    std::string listed;
    EXPECT_TRUE(eventually([&] {
        listed = read_file(shot("back", "list"));
        return listed != chosen && read_file(shot("back", "list_again")) == listed;
    }, 50)) << "the value list did not show";
    // Pressed and released at once rather than tapped: a tap's release follows its hold, and on a
    // loaded machine it can come late enough to make a long press, which does not start editing.
    ASSERT_EQ(run_ctl(socket, "key press ok").status, 0);
    ASSERT_EQ(run_ctl(socket, "key release ok").status, 0);
    // Editing shows (the row's look changes) before the next key goes: keys
    // from two plumo-ctl runs may otherwise meet in the input service.
    EXPECT_TRUE(eventually([&] { return read_file(shot("back", "list_editing")) != listed; }, 50))
        << "Ok did not start editing";
    key("up");
    EXPECT_TRUE(status_has("last choice: value 30")) << status();
    key("back");
    EXPECT_TRUE(status_has("last choice: value 30")) << status();
    EXPECT_NE(status().find("page: 3/11 var-item-list"), std::string::npos) << status();
}

TEST_F(SimGuiDemo, ControlCommandOpensEveryPage) {
    std::set<std::string> pictures;
    std::string previous; // page 1, the menu, shows from the start
    for(int page = 1; page <= page_count; page++) {
        CtlRun run = run_ctl(socket, "demo page " + std::to_string(page));
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("page: " + std::to_string(page) + "/11"), std::string::npos) << run.out;
        // The command returns before the GUI draws the page: wait until the panel shows a new picture.
        std::string path, picture;
        EXPECT_TRUE(eventually([&] {
            path = shot("back", "page_" + std::to_string(page));
            picture = read_file(path);
            return lit_pixels(path) > 0 && picture != previous;
        })) << "page " << page << " shows nothing new";
        pictures.insert(picture);
        previous = picture;
    }
    EXPECT_EQ(pictures.size(), static_cast<size_t>(page_count)) << "two pages look the same";

    EXPECT_NE(run_ctl(socket, "demo page 12").status, 0);
    EXPECT_NE(run_ctl(socket, "demo page nowhere").status, 0);
    EXPECT_NE(run_ctl(socket, "demo sideways").status, 0);

    // Hidden, the demo takes no keys: Back reaches the layers below and the page stays.
    CtlRun off = run_ctl(socket, "demo off");
    EXPECT_NE(off.out.find("demo: off"), std::string::npos) << off.out;
    key("back");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(status().find("page: 11/11"), std::string::npos) << status();
    CtlRun on = run_ctl(socket, "demo on");
    EXPECT_NE(on.out.find("demo: on"), std::string::npos) << on.out;
}

} // namespace
