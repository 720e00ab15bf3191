// Input through the GUI's layers and widgets, on toolkit displays of the
// device's sizes (no display services needed).
#include <gtest/gtest.h>

#include <gui_i.h>
#include <widget_i.h>

#include <string>
#include <vector>

namespace {

// Time for the toolkit's tick callback. Nothing here advances it, so no check can depend on an
// animation or a timer: effects have to be visible as soon as dispatch returns.
uint32_t test_now;
std::string log;  // what the feeds and callbacks saw, in order

// Feeds and callbacks that log their name and consume as their parameter says.
template <char Name, bool Consume>
bool feed(Widget*, const InputEvent*) {
    // The letter is a template parameter, so each combination of name and result is a function
    // with its own address. Layers identify callbacks by that address, which lets a test remove
    // one by writing the same combination again.
    log += Name;
    return Consume;
}

template <char Name, bool Consume>
bool callback(const InputEvent*, void*) {
    log += Name;
    return Consume;
}

class GuiInput : public ::testing::Test {
protected:
    // Both displays have to exist before gui_layers_init, which builds the layers' root widgets on
    // them. The Gui structure is cleared first, so each test starts with empty layers.
    void SetUp() override {
        lv_init();
        lv_tick_set_cb([] { return test_now; });
        front_buffer.assign(72 * 16 * 3, 0);
        back_buffer.assign(160 * 80, 0);
        gui = {};
        gui.displays[GuiDisplayIdFront].lv_display = make_display(72, 16, LV_COLOR_FORMAT_RGB888, front_buffer);
        gui.displays[GuiDisplayIdBack].lv_display = make_display(160, 80, LV_COLOR_FORMAT_L8, back_buffer);
        gui_layers_init(&gui);
        log.clear();
    }
    void TearDown() override {
        // Removes the head of each layer's list until the list is empty. The removal takes a
        // callback and not a list entry, so the head supplies its own.
        for(int l = 0; l < GUI_LAYER_COUNT; l++) {
            while(gui.layers[l].input_list) {
                gui_layer_remove_input_callback(&gui.layers[l], gui.layers[l].input_list->callback);
            }
        }
        lv_deinit();
    }
    // The display keeps drawing into the given buffer, so the buffer must outlive it and must not
    // be resized. It has to hold the full screen: 72 * 16 * 3 bytes for RGB888 or 160 * 80 for L8.
    static lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>& buffer) {
        lv_display_t* display = lv_display_create(w, h);
        lv_display_set_color_format(display, cf);
        lv_display_set_buffers(
            display, buffer.data(), nullptr, static_cast<uint32_t>(buffer.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(display, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
        return display;
    }
    Widget* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(&gui, layer), display);
    }
    // Sends one event through the layers and returns whether anything consumed it. Fields other
    // than key and type stay zero.
    static bool dispatch(Gui* g, InputKey key, InputType type = InputTypeShort) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        return gui_dispatch_input(g, &event);
    }

    Gui gui;
    std::vector<uint8_t> front_buffer, back_buffer;
};

TEST_F(GuiInput, LayersAreWalkedFromSystemToBottomWidgetsBeforeCallbacks) {
    // The system layer gets a widget on each display and two callbacks, none of which consume, so
    // the event passes through the whole layer and on to the main one. The bottom layer's callback
    // would log an 'x' if the walk went on after being consumed.
    Widget* system_front = widget_alloc(root(GuiLayerIdSystem, GuiDisplayIdFront));
    Widget* system_back = widget_alloc(root(GuiLayerIdSystem, GuiDisplayIdBack));
    widget_set_input_feed_callback(system_front, feed<'f', false>);
    widget_set_input_feed_callback(system_back, feed<'b', false>);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdSystem), callback<'1', false>, nullptr);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdSystem), callback<'2', false>, nullptr);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), callback<'m', true>, nullptr);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdBottom), callback<'x', true>, nullptr);

    EXPECT_TRUE(dispatch(&gui, InputKeyUp));
    // Front widgets, back widgets, then callbacks newest first; the main layer consumes it.
    EXPECT_EQ(log, "fb21m");

    // A system widget that consumes the event hides it from every callback.
    log.clear();
    // Setting a feed replaces the one the widget had, so the log shows 'B' without a 'b' before
    // it.
    widget_set_input_feed_callback(system_back, feed<'B', true>);
    EXPECT_TRUE(dispatch(&gui, InputKeyUp));
    EXPECT_EQ(log, "fB");

    // A removed callback is gone; nobody consuming means the event is dropped.
    log.clear();
    widget_set_input_feed_callback(system_back, feed<'b', false>);
    gui_layer_remove_input_callback(gui_get_layer(&gui, GuiLayerIdMain), callback<'m', true>);
    gui_layer_remove_input_callback(gui_get_layer(&gui, GuiLayerIdBottom), callback<'x', true>);
    gui_layer_remove_input_callback(gui_get_layer(&gui, GuiLayerIdBottom), callback<'x', true>);  // absent: nothing
    EXPECT_FALSE(dispatch(&gui, InputKeyOk));
    EXPECT_EQ(log, "fb21");
}

/* A callback that removes another of the same layer during the walk. */
GuiLayer* removal_layer;
// Runs in the middle of a walk and takes out a callback that the walk has not reached yet. On
// later walks the target is already absent, and the removal does nothing.
bool remover(const InputEvent*, void*) {
    log += 'r';
    gui_layer_remove_input_callback(removal_layer, callback<'v', false>);
    return false;
}

TEST_F(GuiInput, CallbackMayRemoveAnotherDuringTheWalk) {
    // Callbacks run newest first, so this order of adding gives the walk w, remover, v. The
    // removed one is therefore the very next in line, where a walk holding a saved pointer to it
    // would go wrong.
    removal_layer = gui_get_layer(&gui, GuiLayerIdMain);
    gui_layer_add_input_callback(removal_layer, callback<'v', false>, nullptr);
    gui_layer_add_input_callback(removal_layer, remover, nullptr);
    gui_layer_add_input_callback(removal_layer, callback<'w', false>, nullptr);
    EXPECT_FALSE(dispatch(&gui, InputKeyOk));
    EXPECT_EQ(log, "wr"); // the removed one is skipped, not called through freed memory
    log.clear();
    EXPECT_FALSE(dispatch(&gui, InputKeyOk));
    EXPECT_EQ(log, "wr");
    // And it can be added again once it is gone.
    gui_layer_add_input_callback(removal_layer, callback<'v', false>, nullptr);
}

TEST_F(GuiInput, FeedOnALayerRootIsAProgrammingError) {
    // A layer root is a plain toolkit object that was not made by widget_alloc, so it has no place
    // for a feed. The call ends the process, which the death test runs in a child.
    EXPECT_DEATH(
        widget_set_input_feed_callback(root(GuiLayerIdMain, GuiDisplayIdFront), feed<'f', false>),
        "Input feed on an object that is not a widget");
}

TEST_F(GuiInput, SiblingsBothReceiveAndHiddenWidgetsPassNothingOn) {
    Widget* parent = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
    Widget* a = widget_alloc(parent);
    Widget* b = widget_alloc(parent);
    // Both siblings consume, yet both are called: consuming ends the walk for later callbacks and
    // layers, not for the widgets beside it.
    widget_set_input_feed_callback(a, feed<'a', true>);
    widget_set_input_feed_callback(b, feed<'b', true>);
    EXPECT_TRUE(dispatch(&gui, InputKeyOk));
    EXPECT_EQ(log, "ab");

    log.clear();
    // Hiding the parent is enough to silence its children, although they would consume the event.
    // It then goes on to the layer's callback as if they were not there.
    widget_set_visible(parent, false);
    gui_layer_add_input_callback(gui_get_layer(&gui, GuiLayerIdMain), callback<'c', false>, nullptr);
    EXPECT_FALSE(dispatch(&gui, InputKeyOk));
    EXPECT_EQ(log, "c");
    EXPECT_FALSE(widget_is_visible(parent));
}

TEST_F(GuiInput, ScrollableWidgetsScrollAnEighthOfTheirDisplay) {
    struct Case {
        GuiDisplayId display;
        int32_t step;
    };
    // The step follows the height of the display and not that of the widget: 80 / 8 = 10 on the
    // back and 16 / 8 = 2 on the front.
    for(Case c : {Case{GuiDisplayIdBack, 10}, Case{GuiDisplayIdFront, 2}}) {
        Widget* list = widget_alloc(root(GuiLayerIdMain, c.display));
        widget_set_size(list, 40, 8);
        Widget* tall = widget_alloc(list);
        widget_set_size(tall, 40, 200);
        // The scroll range comes from the computed layout, so it has to be up to date before the
        // first key. Here 200 rows of content in a list 8 high leave 192 to scroll.
        lv_obj_update_layout(lv_obj_get_screen(widget_get_obj(list)));

        EXPECT_FALSE(dispatch(&gui, InputKeyUp));  // scroll bars off: not consumed
        widget_set_scrollbar_mode(list, WidgetScrollBarModeAuto);
        // The encoder's Up moves on through the content (scrolls by minus a step), Down back.
        EXPECT_TRUE(dispatch(&gui, InputKeyUp));
        EXPECT_EQ(lv_obj_get_scroll_y(widget_get_obj(list)), c.step);
        // Two steps down the content and one back leave the offset at a single step, which shows
        // that Down undoes exactly one Up.
        EXPECT_TRUE(dispatch(&gui, InputKeyUp));
        EXPECT_TRUE(dispatch(&gui, InputKeyDown));
        EXPECT_EQ(lv_obj_get_scroll_y(widget_get_obj(list)), c.step);
        EXPECT_TRUE(dispatch(&gui, InputKeyDown));
        // At the top the key is still consumed although nothing moves, so it does not fall through
        // to what lies behind the list.
        EXPECT_TRUE(dispatch(&gui, InputKeyDown));  // bounded at the top
        EXPECT_EQ(lv_obj_get_scroll_y(widget_get_obj(list)), 0);
        EXPECT_FALSE(dispatch(&gui, InputKeyDown, InputTypeLong));
        EXPECT_FALSE(dispatch(&gui, InputKeyOk));
        // The list has to go before the next round. Left on the back display, it would also
        // receive the front round's keys and consume the first Up, which is expected to be
        // refused.
        widget_free(list);
    }
}

TEST_F(GuiInput, RootsAndWidgetGeometry) {
    Widget* back_main = root(GuiLayerIdMain, GuiDisplayIdBack);
    lv_obj_update_layout(lv_display_get_screen_active(gui.displays[GuiDisplayIdBack].lv_display));
    // Of the back display's 160 columns the main layer gets 148, which leaves 12 for the strip. On
    // the front display the layer's root is the screen object itself, so it has the full area.
    EXPECT_EQ(lv_obj_get_width(widget_get_obj(back_main)), 148);  // the status strip stays free
    EXPECT_EQ(lv_obj_get_height(widget_get_obj(back_main)), 80);
    EXPECT_EQ(
        widget_get_obj(root(GuiLayerIdMain, GuiDisplayIdFront)),
        lv_display_get_screen_active(gui.displays[GuiDisplayIdFront].lv_display));
    Widget* w = widget_alloc(back_main);
    lv_obj_update_layout(lv_obj_get_screen(widget_get_obj(w)));
    EXPECT_EQ(widget_get_width(w), 148);  // a widget fills its parent by default
    widget_set_size(w, 20, 10);
    lv_obj_update_layout(lv_obj_get_screen(widget_get_obj(w)));
    EXPECT_EQ(widget_get_width(w), 20);
    EXPECT_EQ(widget_get_height(w), 10);

    struct AlignCase {
        Align align;
        uint8_t bits;
    };
    // Every alignment maps to one horizontal and one vertical bit, so code that uses the mask can
    // treat the axes separately. The default alignment means left and top.
    for(AlignCase c : {AlignCase{AlignDefault, AlignBitmaskLeft | AlignBitmaskTop},
                       AlignCase{AlignBottomMid, AlignBitmaskHorCenter | AlignBitmaskBottom},
                       AlignCase{AlignRightMid, AlignBitmaskRight | AlignBitmaskVerCenter},
                       AlignCase{AlignCenter, AlignBitmaskHorCenter | AlignBitmaskVerCenter}}) {
        EXPECT_EQ(widget_align_to_bitmask(c.align), c.bits);
    }
    EXPECT_EQ(gui_font_to_lvgl(GuiFontTiny5_8)->line_height, 7);
    EXPECT_EQ(gui_font_to_lvgl(GuiFontArkRegular20)->line_height, 20);
}

TEST_F(GuiInput, MisuseIsFatal) {
    GuiLayer* layer = gui_get_layer(&gui, GuiLayerIdMain);
    // This first registration is valid and makes the next one a duplicate. The fatal calls run in
    // child processes, so here the layer keeps just this callback, which TearDown removes.
    gui_layer_add_input_callback(layer, callback<'c', false>, nullptr);
    EXPECT_DEATH(gui_layer_add_input_callback(layer, callback<'c', false>, nullptr), "");
    EXPECT_DEATH(gui_layer_add_input_callback(layer, nullptr, nullptr), "");
    // 4 is past the last layer, so the lookup has to stop before it indexes the layer array.
    EXPECT_DEATH(gui_get_layer(&gui, static_cast<GuiLayerId>(4)), "");
    EXPECT_DEATH(widget_alloc(nullptr), "");
}

} // namespace

