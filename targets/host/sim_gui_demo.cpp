/*
 * Shows the GUI modules one page at a time on the top layer of both displays. Key handlers, menu
 * rows and the "demo" command only queue requests with post; the thread in run takes them in order
 * and lets handle show, hide or turn the page under the GUI lock. open_page deletes the old
 * widgets before a builder from the pages table makes new ones, so the widget pointers in Demo
 * hold only for the open page. Demo's mutex covers the queue, its counters and the status text,
 * while the GUI lock covers the widgets.
 */
#include "sim_gui_demo.h"

#include <sim_ctl.h>

#include <anim_title_card.h>
#include <canvas.h>
#include <countdown.h>
#include <dialog.h>
#include <display_mirror.h>
#include <flex_box.h>
#include <flex_layout.h>
#include <gui.h>
#include <kivo.h>
#include <kivo_hal_rtc.h>
#include <label.h>
#include <lvgl.h>
#include <lottie_animation.h>
#include <menu.h>
#include <nav_bar.h>
#include <progress_bar.h>
#include <qr_code.h>
#include <submenu.h>
#include <title_card.h>
#include <var_item_list.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace sim {
namespace {

// The trailing slash is needed, since icon_path appends the file name directly.
constexpr const char* icons = "/ext/apps_assets/gui/icons/";
constexpr const char* pulse_dot = "/ext/apps_assets/gui/lottie/pulse_dot_72x16.json";
constexpr const char* spinner = "/ext/apps_assets/gui/animations/spinner_10x10.anim";
constexpr int32_t back_width = 148; // the back display's main area, beside the status strip
constexpr int32_t back_height = 80;
// The Countdown row in the pages table shows "25:00" as fixed text, so the two change together.
constexpr int32_t countdown_minutes = 25;
constexpr Color black = {0, 0, 0, 255};

struct Demo;
using PageBuild = void (*)(Demo& demo, Widget* back, Widget* front);

// One row of the pages table. The builder fills the back display and may leave the front empty, in
// which case open_page puts an animation there.
struct Page {
    const char* name; // the control interface's name of the page
    const char* title; // its row in the menu
    const char* value; // the row's value text (null: no arrow)
    // Short name without size or extension; icon_path completes it.
    const char* icon;
    PageBuild build;
};

/* A page change asked for by a key, a menu row or the control interface,
 * carried out on the demo's thread (never inside the GUI's input dispatch,
 * whose widgets it deletes). */
struct Request {
    enum Kind { Show, Hide, Next, Previous, Go } kind;
    // Zero-based index into pages, read only when kind is Go.
    size_t page = 0;
};

// The single state of the demo, shared by its own thread, the GUI's callbacks and the control
// interface. Page widgets are created and freed under the GUI lock; the mutex does not cover them.
struct Demo {
    Gui* gui = nullptr;
    // Written by the demo's thread under `mutex`, read by the control interface.
    bool shown = false;
    // Zero-based, and kept while the demo is hidden, so that showing it again returns to the same
    // page.
    size_t page = 0;
    // Roots of the open page on each display, both null while no page is open.
    Widget* back = nullptr;
    Widget* front = nullptr;
    std::string last_choice = "none";

    // What the pages' own keys change.
    uint8_t progress = 40;
    ProgressBar* progress_bar = nullptr;
    Label* progress_label = nullptr;
    NavBar* nav_bar = nullptr;
    Label* nav_label = nullptr;
    // Number of locations on the bar, 0 to 4, which is also the index of the next one to push.
    int nav_depth = 0;
    Canvas* canvas = nullptr;
    // Kept from going negative, because canvas_paint takes remainders of it.
    int canvas_phase = 0;
    // Index 0 is on the front display, index 1 on the back.
    Countdown* countdowns[2] = {};
    // End time in whole seconds of the RTC clock, not a remaining duration.
    int64_t countdown_end = 0;
    AnimTitleCard* anim_card = nullptr;
    Dialog* dialog = nullptr;

    std::mutex mutex;
    // Signals both ways: a new request to the demo's thread, a finished one to waiting commands.
    // Hence notify_all, as waking a single waiter could pick the wrong one.
    std::condition_variable changed;
    std::deque<Request> requests;
    // Requests are carried out in queue order by one thread, so the request numbered n is finished
    // once this count reaches n.
    uint64_t requests_done = 0;
    uint64_t requests_posted = 0;
};

// Built on first use, and the language makes that first use safe between threads. Handlers that
// get no context pointer reach the state through here.
Demo& demo_state() {
    static Demo demo;
    return demo;
}

// Returns the request's number, 1 for the first, for comparison with requests_done. It queues and
// returns without waiting for the page change, so it can be called from input handlers.
uint64_t post(Request request) {
    Demo& demo = demo_state();
    std::lock_guard<std::mutex> lock(demo.mutex);
    demo.requests.push_back(request);
    demo.changed.notify_all();
    return ++demo.requests_posted;
}

// "dot" becomes "/ext/apps_assets/gui/icons/dot_8x8.bin".
std::string icon_path(const char* name) {
    return std::string(icons) + name + "_8x8.bin";
}

// Takes the mutex itself, which is not recursive, so it must not be called with the mutex held.
void choose(Demo& demo, std::string choice) {
    std::lock_guard<std::mutex> lock(demo.mutex);
    demo.last_choice = std::move(choice);
}

/* ---- the pages ---- */

void build_menu(Demo& demo, Widget* back, Widget* front);

void build_submenu(Demo& demo, Widget* back, Widget* front) {
    (void)demo;
    (void)front;
    // Static so that the callback, which captures nothing, can still read the rows when one is
    // chosen later. The loop's limit of 4 is the length of this array.
    static const char* const rows[] = {"Restart", "Power off", "Forget all networks and devices", "About"};
    Submenu* submenu = submenu_alloc(back);
    for(uint32_t i = 0; i < 4; i++) {
        submenu_add_item(
            submenu, rows[i], i,
            [](void* context, uint32_t index) {
                // Only notes the choice, for example "submenu Restart"; no row restarts or
                // switches off anything.
                choose(*static_cast<Demo*>(context), std::string("submenu ") + rows[index]);
            },
            &demo);
    }
}

// Shared by all rows of the list, so the noted text carries the value but not the row it came
// from.
void var_item_changed(VarItem* item, void* context) {
    auto* demo = static_cast<Demo*>(context);
    choose(*demo, "value " + std::to_string(var_item_get_value(item)));
}

void build_var_item_list(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    // The 3 passed along with each of these two arrays is its length and has to follow any change
    // to it.
    static const char* const sounds[] = {"Off", "Soft", "Loud"};
    static const VarItemKeyValue brightness[] = {{"25", 25}, {"50", 50}, {"100", 100}};
    // Each of the five rows below uses a different kind of item, which is what "5 kinds" in the
    // menu counts.
    VarItemList* list = var_item_list_alloc(back);
    VarItem* work = var_item_list_add_timebox(list, "Work", 5, 1440, 5, var_item_changed, &demo);
    var_item_set_value(work, 25);
    VarItem* cycles = var_item_list_add_spinbox(list, "Cycles", nullptr, 0, 8, 1, var_item_changed, &demo);
    var_item_set_flags(cycles, VarItemFlagMinIsInf);
    var_item_list_add_selector(list, "Sound", nullptr, sounds, 3, var_item_changed, &demo);
    VarItem* level = var_item_list_add_selector_key_value(list, "Light", "%", brightness, 3, var_item_changed, &demo);
    var_item_set_value_key_value(level, 50);
    var_item_list_add_switch(list, "Auto start", var_item_changed, &demo);
}

void build_dialog(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    Dialog* dialog = dialog_alloc(back);
    dialog_set_text(dialog, "Stop the focus timer?");
    dialog_set_options(dialog, "Keep going", "Stop");
    dialog_set_option_colors(dialog, Color{0x4A, 0xA3, 0x16, 0xFF}, Color{0x30, 0x30, 0xE0, 0xFF});
    // Stored before the callback is set, because the callback finds the dialog through this field.
    demo.dialog = dialog;
    dialog_set_calback(
        dialog,
        [](void* context, uint32_t index) {
            auto* demo = static_cast<Demo*>(context);
            // The dialog's own input handler runs this: changing its text is a widget change.
            dialog_set_text(demo->dialog, index == 0 ? "Keeping going" : "Stopped");
            choose(*demo, "dialog " + std::to_string(index));
        },
        &demo);
}

constexpr const char* nav_locations[] = {"Network", "Wi-Fi", "PlumoNet", "Details"};
// The length of nav_locations. nav_input stops pushing at this depth and so never reads past the
// array.
constexpr int nav_location_count = 4;

// Reads nav_depth, so callers change the depth first and then call this.
void nav_show(Demo& demo) {
    label_set_text_fmt(
        demo.nav_label, "Depth %d of %d.\nUp goes deeper, Down back up; the bar shows the way.", demo.nav_depth,
        nav_location_count);
}

// Takes short presses of Up and Down. At either end the bar stays as it is, but the key still
// counts as used. For other keys it returns false, which leaves Back to demo_input.
bool nav_input(Widget* widget, const InputEvent* event) {
    (void)widget;
    Demo& demo = demo_state();
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp && demo.nav_depth < nav_location_count) {
        // The index is used before it grows: at depth 2 this pushes "PlumoNet" and leaves the
        // depth at 3.
        nav_bar_push_location(demo.nav_bar, nav_locations[demo.nav_depth++]);
    } else if(event->key == InputKeyDown && demo.nav_depth > 0) {
        nav_bar_pop_location(demo.nav_bar);
        demo.nav_depth--;
    } else if(event->key != InputKeyUp && event->key != InputKeyDown) {
        return false;
    }
    nav_show(demo);
    return true;
}

void build_nav_bar(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    FlexLayout* layout = flex_layout_alloc(back, FlexLayoutTypeColumn);
    flex_layout_set_spacing(layout, 4);
    widget_set_padding(flex_layout_get_base(layout), 3, 3, 2, 2);
    demo.nav_bar = nav_bar_alloc(flex_layout_get_base(layout));
    nav_bar_set_header_image(demo.nav_bar, icon_path("list").c_str());
    nav_bar_set_header_text(demo.nav_bar, "Settings");
    // The bar is new and empty each time the page opens, so the depth starts over with it. The two
    // pushes then leave it at 2, showing "Network" and "Wi-Fi".
    demo.nav_depth = 0;
    for(int i = 0; i < 2; i++) nav_bar_push_location(demo.nav_bar, nav_locations[demo.nav_depth++]);
    demo.nav_label = label_alloc(flex_layout_get_base(layout));
    label_set_long_content_mode(demo.nav_label, LabelLongContentModeWrap, 0);
    flex_layout_set_child_widget_grow(layout, label_get_base(demo.nav_label), 1);
    nav_show(demo);
    widget_set_input_feed_callback(back, nav_input);
}

// Sets the bar and the text from the same value, so they cannot disagree. Both widgets must exist
// before the first call.
void progress_show(Demo& demo) {
    progress_bar_set_value(demo.progress_bar, demo.progress);
    label_set_text_fmt(demo.progress_label, "Downloading  %u %%", demo.progress);
}

bool progress_input(Widget* widget, const InputEvent* event) {
    (void)widget;
    Demo& demo = demo_state();
    if(event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
    // The value starts at 40 and moves in tens, so it meets 0 and 100 exactly. The two tests then
    // stop it there, before the unsigned byte could wrap below 0.
    if(event->key == InputKeyUp && demo.progress < 100) demo.progress += 10;
    if(event->key == InputKeyDown && demo.progress > 0) demo.progress -= 10;
    progress_show(demo);
    return true;
}

// Does not reset the value, so the page reopens with the progress it was left at.
void build_progress_bar(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    FlexBox* box = flex_box_alloc(back);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 8);
    demo.progress_label = label_alloc(flex_box_get_base(box));
    demo.progress_bar = progress_bar_alloc(flex_box_get_base(box));
    widget_set_size(progress_bar_get_base(demo.progress_bar), 120, 10);
    Label* hint = label_alloc(flex_box_get_base(box));
    label_set_text_font_size(hint, LabelFontSizeSmall);
    label_set_text_color(hint, Color{0x77, 0x77, 0x77, 0xFF});
    label_set_text(hint, "Up and Down change it");
    progress_show(demo);
    widget_set_input_feed_callback(back, progress_input);
}

void build_qr_code(Demo& demo, Widget* back, Widget* front) {
    (void)demo;
    (void)front;
    FlexBox* box = flex_box_alloc(back);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 8);
    QRCode* qr = qr_code_alloc(flex_box_get_base(box));
    // In the row, the code's 58, the gap of 8 and the text's 62 add up to 128 of the 148
    // available.
    qr_code_set_size(qr, 58);
    qr_code_set_data(qr, "http://plumo.local/");
    Label* text = label_alloc(flex_box_get_base(box));
    widget_set_width(label_get_base(text), 62);
    label_set_long_content_mode(text, LabelLongContentModeWrap, 0);
    label_set_text(text, "Scan for the device's page");
}

void build_title_card(Demo& demo, Widget* back, Widget* front) {
    TitleCard* card = title_card_alloc(back);
    title_card_set_icon(card, icon_path("dot").c_str());
    title_card_set_title(card, "Plumo");

    // The page has a front of its own, so open_page adds no Lottie animation. The card is kept in
    // the state for the Ok key's handler below.
    demo.anim_card = anim_title_card_alloc(front);
    anim_title_card_set_icon(demo.anim_card, spinner);
    anim_title_card_set_title(demo.anim_card, "Hello");
    anim_title_card_run_icon_anim(demo.anim_card, 0, 11);
    anim_title_card_run_background_anim(demo.anim_card);
    // Ok plays the front card's animations again.
    widget_set_input_feed_callback(back, [](Widget*, const InputEvent* event) {
        if(event->type != InputTypeShort || event->key != InputKeyOk) return false;
        Demo& demo = demo_state();
        anim_title_card_run_icon_anim(demo.anim_card, 0, 11);
        anim_title_card_run_background_anim(demo.anim_card);
        return true;
    });
}

// Gives both displays the same end time, so they count down together. Both countdowns must exist
// by then.
void countdown_restart(Demo& demo) {
    for(Countdown* countdown : demo.countdowns) {
        countdown_begin(countdown, demo.countdown_end, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
    }
}

bool countdown_input(Widget* widget, const InputEvent* event) {
    (void)widget;
    Demo& demo = demo_state();
    if(event->type != InputTypeShort) return false;
    // The RTC gives milliseconds; the countdowns work in seconds.
    int64_t now = static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms() / 1000);
    if(event->key == InputKeyUp) {
        demo.countdown_end += 60;
    } else if(event->key == InputKeyDown) {
        // Never moves the end into the past: with 40 seconds left, a minute less would be 20
        // seconds ago, so the end becomes now.
        demo.countdown_end = std::max(now, demo.countdown_end - 60);
    } else if(event->key == InputKeyOk) {
        demo.countdown_end = now + countdown_minutes * 60;
    } else {
        return false;
    }
    countdown_restart(demo);
    return true;
}

void build_countdown(Demo& demo, Widget* back, Widget* front) {
    FlexBox* box = flex_box_alloc(back);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 6);
    Label* title = label_alloc(flex_box_get_base(box));
    label_set_text(title, "Focus time left");
    demo.countdowns[1] = countdown_alloc(flex_box_get_base(box));
    Label* hint = label_alloc(flex_box_get_base(box));
    label_set_text_font_size(hint, LabelFontSizeSmall);
    label_set_text_color(hint, Color{0x77, 0x77, 0x77, 0xFF});
    label_set_text(hint, "Up/Down: a minute, Ok: restart");

    demo.countdowns[0] = countdown_alloc(front);
    widget_set_align(countdown_get_base(demo.countdowns[0]), AlignCenter);
    countdown_set_text_color(demo.countdowns[0], Color{0x00, 0x8C, 0xFF, 0xFF});
    // Set each time the page is built, so reopening it starts a fresh 25 minutes, 1500 seconds
    // from now.
    demo.countdown_end = static_cast<int64_t>(kivo_hal_rtc_get_timestamp_ms() / 1000) + countdown_minutes * 60;
    countdown_restart(demo);
    widget_set_input_feed_callback(back, countdown_input);
}

// Draws the whole picture again from canvas_phase between begin and end, so nothing of the
// previous phase remains.
void canvas_paint(Demo& demo) {
    Canvas* canvas = demo.canvas;
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    canvas_set_line_width(canvas, 1);
    // A rectangle is filled too: a clear fill leaves only the frame.
    canvas_set_fill_color(canvas, Color{0, 0, 0, 0});
    canvas_set_line_color(canvas, Color{0xFF, 0xFF, 0xFF, 0xFF});
    canvas_draw_rect(canvas, 0, 0, back_width, back_height);
    // A fan of lines turning with the phase, a filled square and a dotted row.
    for(int i = 0; i < 8; i++) {
        int32_t x = (i * 20 + demo.canvas_phase * 5) % (back_width - 2) + 1;
        // The grey rises from 60 for the first line to 60 + 7 * 24 = 228 for the last, which still
        // fits a byte.
        canvas_set_line_color(canvas, Color{uint8_t(60 + i * 24), uint8_t(60 + i * 24), uint8_t(60 + i * 24), 0xFF});
        canvas_draw_line(canvas, back_width / 2, back_height - 2, x, 1);
    }
    canvas_set_fill_color(canvas, Color{0x90, 0x90, 0x90, 0xFF});
    canvas_set_line_color(canvas, Color{0xFF, 0xFF, 0xFF, 0xFF});
    canvas_set_line_width(canvas, 2);
    // The left edge moves between 8 and 17 and starts over every ten phases.
    canvas_draw_rect(canvas, 8 + demo.canvas_phase % 10, 50, 20, 20);
    for(int32_t x = 4; x < back_width - 4; x += 4) canvas_draw_pixel(canvas, x, 74);
    canvas_draw_end(canvas);
}

void build_canvas(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    demo.canvas = canvas_alloc(back, back_width, back_height);
    canvas_paint(demo);
    widget_set_input_feed_callback(back, [](Widget*, const InputEvent* event) {
        if(event->type != InputTypeShort || (event->key != InputKeyUp && event->key != InputKeyDown)) return false;
        Demo& demo = demo_state();
        demo.canvas_phase += event->key == InputKeyUp ? 1 : -1;
        // Down at phase 0 gives -1, which becomes 99. A negative phase would give negative
        // remainders and draw outside the frame.
        if(demo.canvas_phase < 0) demo.canvas_phase += 100;
        canvas_paint(demo);
        return true;
    });
}

void build_display_mirror(Demo& demo, Widget* back, Widget* front) {
    (void)demo;
    (void)front;
    // Nothing is placed on the front here, so open_page puts its moving animation there and the
    // mirror has something to show.
    DisplayMirror* mirror = display_mirror_alloc(back);
    (void)mirror;
    Label* caption = label_alloc(back);
    widget_set_align(label_get_base(caption), AlignBottomMid);
    widget_set_pos(label_get_base(caption), 0, -4);
    label_set_text(caption, "The front, twice as big");
}

// The position in this table identifies a page: menu rows, Request::page and the turning order all
// use it, and the control command counts from 1. The menu has to stay first, since build_menu
// skips entry 0 and a long Back goes there.
constexpr Page pages[] = {
    {"menu", "Menu", nullptr, "list", build_menu},
    {"submenu", "Submenu", "4", "list", build_submenu},
    {"var-item-list", "Values", "5 kinds", "bars", build_var_item_list},
    {"dialog", "Dialog", "", "dot", build_dialog},
    {"nav-bar", "Navigation bar", nullptr, "list", build_nav_bar},
    {"progress-bar", "Progress", "40 %", "bars", build_progress_bar},
    {"qr-code", "QR code", "", "grid", build_qr_code},
    {"title-card", "Title card", nullptr, "dot", build_title_card},
    {"countdown", "Countdown", "25:00", "clock", build_countdown},
    {"canvas", "Canvas", "", "pen", build_canvas},
    {"display-mirror", "Mirror", "front", "grid", build_display_mirror},
};
constexpr size_t page_count = sizeof(pages) / sizeof(pages[0]);

void build_menu(Demo& demo, Widget* back, Widget* front) {
    (void)front;
    Menu* menu = menu_alloc(back);
    // Row i opens page i; the menu itself has no row.
    for(uint32_t i = 1; i < page_count; i++) {
        menu_add_item(
            menu, pages[i].title, pages[i].value, icon_path(pages[i].icon).c_str(), i,
            [](void* context, uint32_t index) {
                // Noted before the page is requested, so the status already names the choice when
                // the new page appears. The Dialog row notes "menu dialog" and asks for page 3.
                choose(*static_cast<Demo*>(context), std::string("menu ") + pages[index].name);
                post({Request::Go, index});
            },
            &demo);
    }
}

/* ---- showing and turning pages (on the demo's thread, GUI lock held) ---- */

/* Keys the pages leave alone: a short Back turns the page, a long one goes home. */
bool demo_input(const InputEvent* event, void* context) {
    (void)context;
    // Installed only while the demo is shown. Other keys, and Back events that are neither short
    // nor long, are passed on.
    if(event->key != InputKeyBack) return false;
    if(event->type == InputTypeShort) {
        post({Request::Next});
        return true;
    }
    if(event->type == InputTypeLong) {
        post({Request::Go, 0});
        return true;
    }
    return false;
}

// Freeing the two roots takes the widgets below them along, so each pointer into them is cleared
// as well. The null tests allow a call with no page open. Plain values such as progress and
// canvas_phase are kept.
void close_page(Demo& demo) {
    if(demo.back) widget_free(demo.back);
    if(demo.front) widget_free(demo.front);
    demo.back = demo.front = nullptr;
    demo.progress_bar = nullptr;
    demo.progress_label = nullptr;
    demo.nav_bar = nullptr;
    demo.nav_label = nullptr;
    demo.canvas = nullptr;
    demo.countdowns[0] = demo.countdowns[1] = nullptr;
    demo.anim_card = nullptr;
    demo.dialog = nullptr;
}

// Changes both fields under one lock, so describe never reports a mix of old and new. The caller
// must not hold the mutex.
void set_page(Demo& demo, bool shown, size_t page) {
    std::lock_guard<std::mutex> lock(demo.mutex);
    demo.shown = shown;
    demo.page = page;
}

void open_page(Demo& demo, size_t page) {
    close_page(demo);
    GuiLayer* top = gui_get_layer(demo.gui, GuiLayerIdTop);
    // Opaque pages: what the applications below draw does not show through.
    demo.front = widget_alloc(gui_layer_get_root_widget(top, GuiDisplayIdFront));
    widget_set_background_color(demo.front, black);
    demo.back = widget_alloc(gui_layer_get_root_widget(top, GuiDisplayIdBack));
    widget_set_size(demo.back, back_width, back_height);
    widget_set_background_color(demo.back, black);
    // Reading shown without the mutex is fine here: only this thread writes it. The page is
    // recorded before its builder runs.
    set_page(demo, demo.shown, page);
    pages[page].build(demo, demo.back, demo.front);
    // Pages without a front of their own show the Lottie animation there.
    if(lv_obj_get_child_count(reinterpret_cast<lv_obj_t*>(demo.front)) == 0) {
        LottieAnimation* dot = lottie_animation_alloc(demo.front);
        // A missing animation is only reported; the page stays open with a black front.
        if(!lottie_animation_set_source(dot, pulse_dot)) {
            fprintf(stderr, "[demo] cannot play %s (an older card: --write-defaults)\r\n", pulse_dot);
        }
    }
}

void handle(Demo& demo, const Request& request) {
    switch(request.kind) {
    case Request::Show:
        if(!demo.shown) {
            // shown has to be set first, because open_page passes its current value on to
            // set_page.
            set_page(demo, true, demo.page);
            gui_layer_add_input_callback(gui_get_layer(demo.gui, GuiLayerIdTop), demo_input, &demo);
            open_page(demo, demo.page);
        }
        break;
    case Request::Hide:
        if(demo.shown) {
            set_page(demo, false, demo.page);
            // Pairs with the add under Show. The tests of shown keep the callback from being added
            // twice or removed without having been added.
            gui_layer_remove_input_callback(gui_get_layer(demo.gui, GuiLayerIdTop), demo_input);
            close_page(demo);
        }
        break;
    case Request::Next:
    case Request::Previous:
    case Request::Go: {
        // Wraps at both ends: with 11 pages, Next from 10 gives 0 and Previous from 0 gives 10.
        // page_count is added before the 1 is taken off, so the unsigned index cannot drop below
        // zero.
        size_t page = request.kind == Request::Go ? request.page
                      : request.kind == Request::Next ? (demo.page + 1) % page_count
                                                      : (demo.page + page_count - 1) % page_count;
        // While hidden, only the remembered page changes and the next Show opens it. While shown,
        // asking for the current page builds it afresh.
        if(demo.shown) open_page(demo, page);
        else set_page(demo, false, page);
        break;
    }
    }
}

void run() {
    while(!kivo_kernel_is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Demo& demo = demo_state();
    // Waits until the GUI service has published its record.
    Gui* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    std::unique_lock<std::mutex> lock(demo.mutex);
    // Set before the first request is handled. Requests posted earlier simply wait in the queue.
    demo.gui = gui;
    for(;;) {
        demo.changed.wait(lock, [&] { return !demo.requests.empty(); });
        // A copy, since pop_front destroys the queued entry.
        Request request = demo.requests.front();
        demo.requests.pop_front();
        // handle locks this mutex again through set_page, so it must be free here. Key callbacks
        // also take it during the GUI's work, and waiting for the GUI while holding it could block
        // both sides.
        lock.unlock();
        gui_lock(gui);
        handle(demo, request);
        gui_unlock(gui);
        lock.lock();
        // Counted after the GUI lock is released, and also when the request changed nothing, so a
        // waiting command always gets its answer.
        demo.requests_done++;
        demo.changed.notify_all();
    }
}

std::string describe(Demo& demo) {
    std::lock_guard<std::mutex> lock(demo.mutex);
    char text[160];
    // Counts pages from 1 for the reader: index 0 of 11 prints as "1/11 menu". snprintf cuts a
    // text that would not fit the buffer.
    snprintf(
        text, sizeof(text), "demo: %s\npage: %zu/%zu %s\nlast choice: %s", demo.shown ? "on" : "off", demo.page + 1,
        page_count, pages[demo.page].name, demo.last_choice.c_str());
    return text;
}

// Checks the words, queues one request and waits until it has been carried out, so the reply
// describes the state afterwards. Without arguments it reports at once and queues nothing.
ctl::Reply demo_command(const std::vector<std::string>& args) {
    Demo& demo = demo_state();
    const char* usage = "usage: demo [on|off|next|prev|page N|NAME]";
    Request request;
    if(args.empty()) return ctl::Reply::success(describe(demo));
    if(args.size() == 1 && args[0] == "on") {
        request.kind = Request::Show;
    } else if(args.size() == 1 && args[0] == "off") {
        request.kind = Request::Hide;
    } else if(args.size() == 1 && args[0] == "next") {
        request.kind = Request::Next;
    } else if(args.size() == 1 && args[0] == "prev") {
        request.kind = Request::Previous;
    } else if(args.size() == 2 && args[0] == "page") {
        request.kind = Request::Go;
        // One past the last index stands for "not found" until a name or number matches. "page 4"
        // and "page dialog" both give index 3.
        request.page = page_count;
        for(size_t i = 0; i < page_count; i++) {
            if(args[1] == pages[i].name || args[1] == std::to_string(i + 1)) request.page = i;
        }
        if(request.page == page_count) {
            std::string names;
            for(const Page& page : pages) names += std::string(" ") + page.name;
            return ctl::Reply::error("pages: 1 to " + std::to_string(page_count) + " or" + names);
        }
    } else {
        return ctl::Reply::error(usage);
    }
    uint64_t ticket = post(request);
    {
        // The lock ends with this block because describe takes the same mutex. The test is "at
        // least" the ticket, since later requests may be finished too by the time this thread
        // wakes. A request that times out stays queued.
        std::unique_lock<std::mutex> lock(demo.mutex);
        if(!demo.changed.wait_for(lock, std::chrono::seconds(10), [&] { return demo.requests_done >= ticket; })) {
            return ctl::Reply::error("the GUI did not take the request (is the firmware running?)");
        }
    }
    return ctl::Reply::success(describe(demo));
}

} // namespace

void start_gui_demo(bool shown) {
    ctl::add_command("demo", "demo [on|off|next|prev|page N|NAME]   the GUI modules' demo on the top layer",
                     demo_command);
    // May come before the thread exists: run tests the queue itself before it sleeps, so no
    // wake-up is lost.
    if(shown) post({Request::Show});
    std::thread(run).detach();
}

} // namespace sim
