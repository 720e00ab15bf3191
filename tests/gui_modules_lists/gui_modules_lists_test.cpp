// The text and list modules on toolkit displays of the device's sizes, each display with its own
// theme: what they draw (reference pictures in tests/gui_modules_lists/golden, regenerated with
// PLUMO_UPDATE_GOLDEN=1 after an intended change), how the keys move focus and edit values, and
// the checks that stop a caller's mistakes.
#include <gtest/gtest.h>

#include <dialog.h>
#include <gui_i.h>
#include <gui_themes.h>
#include <label.h>
#include <lvgl_fonts.h>
#include <menu.h>
#include <nav_bar.h>
#include <submenu.h>
#include <var_item_list.h>

#include <functional>
#include <string>
#include <vector>

#include "lvgl_test_env.hpp"
#include "lvgl_test_images.hpp"

namespace {

// The part after the drive letter has to equal the key that SetUp writes into mem_files,
// "/icon.bin"; change both together.
constexpr const char* icon_path = "M:/icon.bin";

// Each test gets its own pair of displays, a theme for each and a Gui whose layers sit on them.
// The tests build modules under root(), feed keys through press() and compare pixels through
// check(), so no GUI service has to run.
class GuiModules : public lvtest::LvglTest {
protected:
    void SetUp() override {
        LvglTest::SetUp();
        front = make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        back = make_display(160, 80, LV_COLOR_FORMAT_L8);
        front_theme = lv_theme_front_alloc(front->disp);
        back_theme = lv_theme_back_alloc(back->disp);
        // LVGL applies a display's theme to an object when the object is created. The themes must
        // therefore be set before gui_layers_init makes the layer objects, or those would keep an
        // unthemed look.
        lv_display_set_theme(front->disp, front_theme);
        lv_display_set_theme(back->disp, back_theme);
        // The member has no initializer of its own, so it is cleared here before the two display
        // pointers are filled in and the layers are built from it.
        gui = {};
        gui.displays[GuiDisplayIdFront].lv_display = front->disp;
        gui.displays[GuiDisplayIdBack].lv_display = back->disp;
        gui_layers_init(&gui);
        // A 7x7 checker icon: one bit a pixel, clear pixels transparent.
        lvtest::mem_files()["/icon.bin"] = lvtest::bin_file(lvtest::make_image(LV_COLOR_FORMAT_I1, 7, 7));
    }

    void TearDown() override {
        // The base class goes down first and the themes are freed after it. LVGL keeps an added
        // style by pointer, so a theme's memory has to outlive the objects that it styled.
        LvglTest::TearDown();
        lv_theme_front_free(front_theme);
        lv_theme_back_free(back_theme);
    }

    // Gives the parent for a test's modules: the main layer's root on the chosen display. It reads
    // the layers in gui, so it works only after gui_layers_init.
    Widget* root(GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(&gui, GuiLayerIdMain), display);
    }

    // Hands the event straight to the widget, without any routing between layers. The result tells
    // whether the widget took the key: true also covers a key that was accepted but had nothing to
    // change, false leaves the key to others. Fields other than key and type stay zero.
    static bool press(Widget* widget, InputKey key, InputType type = InputTypeShort) {
        InputEvent event = {};
        event.key = key;
        event.type = type;
        return widget_input(widget, &event);
    }

    // Renders the display (finishing jumps of focus scrolling) and compares it with its picture.
    void check(const std::string& name, GuiDisplayId display) {
        // lv_refr_now draws at once, without waiting for the refresh timer, so the picture does
        // not depend on passing time. The comparison is an EXPECT, so a mismatch on the front
        // display still lets the loop go on to the back.
        lvtest::TestDisplay& d = display == GuiDisplayIdFront ? *front : *back;
        lv_refr_now(d.disp);
        EXPECT_TRUE(lvtest::matches_golden(name, d, GUI_MODULES_GOLDEN_DIR));
    }

    std::unique_ptr<lvtest::TestDisplay> front, back;
    lv_theme_t* front_theme = nullptr;
    lv_theme_t* back_theme = nullptr;
    Gui gui;
};

constexpr GuiDisplayId both_displays[] = {GuiDisplayIdFront, GuiDisplayIdBack};

// Keeps the reference pictures of the two displays apart, as in "menu_front" and "menu_back", and
// names the display in failure messages.
std::string suffix(GuiDisplayId display) {
    return display == GuiDisplayIdFront ? "_front" : "_back";
}

// Relies on a module's handle being the address of its own LVGL object. The void pointer accepts
// any handle, so the compiler will not notice a wrong one.
lv_obj_t* obj(void* module) {
    return static_cast<lv_obj_t*>(module);
}

// Parts of a value-list item: cursor, label, editor; the editor's: left arrow, value, right arrow.
lv_obj_t* editor_part(VarItem* item, int32_t part) {
    // Child 2 of the item is the editor, and part selects a child of that: 0 the left arrow, 1 the
    // value, 2 the right arrow. A change to the order in which an item creates its children breaks
    // these lookups.
    return lv_obj_get_child(lv_obj_get_child(obj(item), 2), part);
}
std::string value_text(VarItem* item) {
    return lv_label_get_text(editor_part(item, 1));
}

/* ---- what the modules draw ---- */

TEST_F(GuiModules, MenuLooks) {
    // Up moves the focus forward, to the item with the higher position, and Down moves it back.
    // One Up from the initial focus on the first item therefore ends on "Sound".
    for(GuiDisplayId display : both_displays) {
        Menu* menu = menu_alloc(root(display));
        // The four items cover the kinds of value text: a short one, an empty string, a null
        // pointer and a long word. Their callbacks are null, which does no harm here because no
        // item is chosen.
        menu_add_item(menu, "Wi-Fi", "On", icon_path, 0, nullptr, nullptr);
        menu_add_item(menu, "Sound", "", icon_path, 1, nullptr, nullptr);
        menu_add_item(menu, "About", nullptr, icon_path, 2, nullptr, nullptr);
        menu_add_item(menu, "Brightness", "Automatic", icon_path, 3, nullptr, nullptr);
        // The second item focused: its icon, value and arrow show on the front, the row inverts on the back.
        EXPECT_TRUE(press(menu_get_base(menu), InputKeyUp));
        check("menu" + suffix(display), display);
    }
}

TEST_F(GuiModules, SubmenuLooks) {
    for(GuiDisplayId display : both_displays) {
        Submenu* submenu = submenu_alloc(root(display));
        submenu_add_item(submenu, "Restart", 0, nullptr, nullptr);
        submenu_add_item(submenu, "Power off", 1, nullptr, nullptr);
        // A text of 31 characters shows what a row does with more than the narrow front display
        // can hold.
        submenu_add_item(submenu, "Forget all networks and devices", 2, nullptr, nullptr);
        check("submenu" + suffix(display), display);
    }
}

TEST_F(GuiModules, VarItemListLooks) {
    static const char* const levels[] = {"Low", "High"};
    for(GuiDisplayId display : both_displays) {
        VarItemList* list = var_item_list_alloc(root(display));
        VarItem* work = var_item_list_add_timebox(list, "Work", 5, 1440, 5, nullptr, nullptr);
        // 65 minutes is one hour and five minutes, so the picture shows "1:05". The items below
        // are left at their minimum.
        var_item_set_value(work, 65);
        VarItem* cycles = var_item_list_add_spinbox(list, "Cycles", nullptr, 0, 8, 1, nullptr, nullptr);
        // The item stands at its minimum of 0, and with this flag the minimum is drawn as the
        // infinity sign instead of the digit.
        var_item_set_flags(cycles, VarItemFlagMinIsInf);
        var_item_list_add_selector(list, "Volume", "dB", levels, 2, nullptr, nullptr);
        var_item_list_add_switch(list, "Auto", nullptr, nullptr);
        check("var_item_list" + suffix(display), display);

        // Editing the second item: its value carries the focused look, at the minimum the left arrow is dimmed.
        press(var_item_list_get_base(list), InputKeyUp);
        // Ok starts editing the focused item, here "Cycles", because the Up before it moved the
        // focus from "Work". From now on Up and Down would change the value instead of the focus.
        press(var_item_list_get_base(list), InputKeyOk);
        check("var_item_list_editing" + suffix(display), display);
        var_item_list_free(list);
    }
}

TEST_F(GuiModules, DialogLooks) {
    for(GuiDisplayId display : both_displays) {
        Dialog* dialog = dialog_alloc(root(display));
        dialog_set_text(dialog, "Forget?");
        dialog_set_options(dialog, "Cancel", "Forget");
        // Color lists blue, green, red and alpha in that order, so 0x40, 0x40, 0xFF is a light red
        // and not a light blue.
        dialog_set_option_colors(dialog, Color{0xFF, 0xFF, 0xFF, 0xFF}, Color{0x40, 0x40, 0xFF, 0xFF});
        // The first option is focused to begin with; Up moves to the second, so the picture shows
        // "Forget" in its focused colour.
        EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyUp));
        check("dialog" + suffix(display), display);
    }
}

TEST_F(GuiModules, LabelAndNavBarLook) {
    Label* front_label = label_alloc(root(GuiDisplayIdFront));
    // The minutes are padded to two digits: 12 and 5 give "12:05".
    label_set_text_fmt(front_label, "%d:%02d", 12, 5);
    label_set_text_font_size(front_label, LabelFontSizeLarge);
    widget_set_align(label_get_base(front_label), AlignCenter);
    check("label_front", GuiDisplayIdFront);

    NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
    nav_bar_set_header_image(bar, icon_path);
    nav_bar_set_header_text(bar, "Settings");
    // With two locations the bar has both looks to draw: "Wi-Fi" in the ordinary colour and
    // "Home", pushed last, in white.
    nav_bar_push_location(bar, "Wi-Fi");
    nav_bar_push_location(bar, "Home");
    Label* back_label = label_alloc(root(GuiDisplayIdBack));
    widget_set_pos(label_get_base(back_label), 0, 30);
    // Without a set width the label would be just as wide as its text, and centring inside it
    // would show nothing.
    widget_set_width(label_get_base(back_label), LV_PCT(100));
    label_set_text(back_label, "Centred in the whole width");
    label_set_text_align(back_label, LV_TEXT_ALIGN_CENTER);
    label_set_text_color(back_label, Color{0x80, 0x80, 0x80, 0xFF});
    check("nav_bar_label_back", GuiDisplayIdBack);
}

/* ---- keys, focus and scrolling ---- */

struct Chosen {
    // Kept in the order of the calls, so one comparison checks which items were reported, how
    // often and in what sequence.
    std::vector<uint32_t> indexes;
    // The context must be the address of a Chosen that outlives the module's use of it; the tests
    // pass a local variable that lives to the end of the test.
    static void callback(void* context, uint32_t index) {
        static_cast<Chosen*>(context)->indexes.push_back(index);
    }
};

TEST_F(GuiModules, ListsMoveFocusWithoutWrappingAndReportTheChosenIndex) {
    Chosen chosen;
    Menu* menu = menu_alloc(root(GuiDisplayIdBack));
    // The indexes 10, 20 and 30 differ from the positions 0, 1 and 2, so a menu that reported
    // positions would fail the checks below.
    for(uint32_t index : {10u, 20u, 30u}) menu_add_item(menu, "Item", nullptr, icon_path, index, Chosen::callback, &chosen);
    Widget* base = menu_get_base(menu);

    EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
    EXPECT_TRUE(press(base, InputKeyDown));  // already first: stays
    EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
    // From 10 the three presses lead to 20, 30 and again 30. The last one cannot move the focus
    // but still counts as handled, so it does not fall through to another widget.
    for(int i = 0; i < 3; i++) EXPECT_TRUE(press(base, InputKeyUp));  // stops at the last
    EXPECT_EQ(menu_get_selected_item_index(menu), 30u);
    EXPECT_TRUE(press(base, InputKeyOk));
    // Goes back from 30 to 20, so that Start, which chooses just as Ok does, reports a different
    // index from the one before.
    EXPECT_TRUE(press(base, InputKeyDown));
    EXPECT_TRUE(press(base, InputKeyStart));
    EXPECT_EQ(chosen.indexes, (std::vector<uint32_t>{30, 20}));

    // Only short presses, and Back is left to others.
    EXPECT_FALSE(press(base, InputKeyBack));
    EXPECT_FALSE(press(base, InputKeyOk, InputTypeLong));
    EXPECT_FALSE(press(base, InputKeyUp, InputTypeRepeat));
    EXPECT_EQ(chosen.indexes.size(), 2u);

    // Selection goes by the index given when the item was added, not by its position: 10 is the
    // first item.
    menu_set_selected_item_index(menu, 10);
    EXPECT_EQ(menu_get_selected_item_index(menu), 10u);
    menu_set_selected_item_index(menu, 99);  // unknown: nothing changes
    EXPECT_EQ(menu_get_selected_item_index(menu), 10u);

    // The focused row alone carries the focused state, down to its parts.
    lv_obj_t* first = lv_obj_get_child(obj(menu), 0);
    // Parts are checked besides the rows because a theme styles the parts by their own state. If
    // the state stayed on the row alone, its icon and texts would keep the unfocused look.
    lv_obj_t* second = lv_obj_get_child(obj(menu), 1);
    EXPECT_TRUE(lv_obj_has_state(first, LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(lv_obj_get_child(first, 0), LV_STATE_FOCUSED));
    EXPECT_FALSE(lv_obj_has_state(lv_obj_get_child(second, 0), LV_STATE_FOCUSED));

    Chosen submenu_chosen;
    Submenu* submenu = submenu_alloc(root(GuiDisplayIdFront));
    // The same walk on a submenu: focus starts on "A", Up and Ok report 8, then Down and Start
    // report 7.
    submenu_add_item(submenu, "A", 7, Chosen::callback, &submenu_chosen);
    submenu_add_item(submenu, "B", 8, Chosen::callback, &submenu_chosen);
    EXPECT_TRUE(press(submenu_get_base(submenu), InputKeyUp));
    EXPECT_TRUE(press(submenu_get_base(submenu), InputKeyOk));
    EXPECT_TRUE(press(submenu_get_base(submenu), InputKeyDown));
    EXPECT_TRUE(press(submenu_get_base(submenu), InputKeyStart));
    EXPECT_FALSE(press(submenu_get_base(submenu), InputKeyBack));
    EXPECT_EQ(submenu_chosen.indexes, (std::vector<uint32_t>{8, 7}));

    Chosen dialog_chosen;
    Dialog* dialog = dialog_alloc(root(GuiDisplayIdBack));
    dialog_set_options(dialog, "No", "Yes");
    EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyOk));  // no callback yet: nothing happens
    dialog_set_calback(dialog, Chosen::callback, &dialog_chosen);
    // The first option has the focus, so Ok reports 0. Two Ups follow for two options: the second
    // one stays on "Yes" instead of wrapping to "No", and Start reports 1.
    EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyOk));
    EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyUp));
    EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyUp));
    EXPECT_TRUE(press(dialog_get_base(dialog), InputKeyStart));
    EXPECT_FALSE(press(dialog_get_base(dialog), InputKeyBack));
    EXPECT_EQ(dialog_chosen.indexes, (std::vector<uint32_t>{0, 1}));
}

TEST_F(GuiModules, FocusedItemsAreScrolledIntoViewAtOnce) {
    for(GuiDisplayId display : both_displays) {
        Submenu* submenu = submenu_alloc(root(display));
        // Twelve rows are more than either display can show at once, so reaching row 8 takes
        // scrolling. Eight Ups from row 0 end exactly there.
        for(uint32_t i = 0; i < 12; i++) submenu_add_item(submenu, "Row", i, nullptr, nullptr);
        lv_obj_t* list = obj(submenu);
        for(int i = 0; i < 8; i++) press(submenu_get_base(submenu), InputKeyUp);
        // No time passes: a scroll that animated would not have moved yet.
        lv_anim_refr_now();
        lv_obj_update_layout(list);
        // Guards the use of jumps: an animated scroll would still be running here, and pictures
        // taken right after a key press would catch it halfway.
        EXPECT_EQ(lv_anim_count_running(), 0);
        lv_obj_t* focused = lv_obj_get_child(list, 8);
        // An ASSERT, since the positions compared below mean nothing if another row has the focus.
        ASSERT_TRUE(lv_obj_has_state(focused, LV_STATE_FOCUSED));
        lv_area_t item, view;
        lv_obj_get_coords(focused, &item);
        // The content area leaves out the padding, so a row that reaches into the list's padding
        // counts as out of view. Both ends of an LVGL area are inclusive, which is why the ends
        // are compared directly.
        lv_obj_get_content_coords(list, &view);
        EXPECT_GE(item.y1, view.y1) << suffix(display);
        EXPECT_LE(item.y2, view.y2) << suffix(display);
        // The allowance of one pixel covers integer halving: a view from 0 to 15 gets 7 as its
        // middle, though the true middle is 7.5.
        if(display == GuiDisplayIdFront) {
            // The front lists snap the focused row to the middle.
            EXPECT_LE(LV_ABS((item.y1 + item.y2) / 2 - (view.y1 + view.y2) / 2), 1);
        }
        submenu_free(submenu);
    }
}

// A label's long mode and an object's scroll snap are properties of the object and not of an LVGL
// style. A theme has to set them with calls when it is applied, and a change to its styles alone
// would not keep them.
TEST_F(GuiModules, ThemesSetWhatStylesCannot) {
    // The dialog text wraps on the front and scrolls on the back; front lists snap to the middle.
    for(GuiDisplayId display : both_displays) {
        Dialog* dialog = dialog_alloc(root(display));
        Submenu* submenu = submenu_alloc(root(display));
        lv_obj_t* text = lv_obj_get_child(obj(dialog), 0);
        bool front_display = display == GuiDisplayIdFront;
        EXPECT_EQ(lv_label_get_long_mode(text), front_display ? LV_LABEL_LONG_WRAP : LV_LABEL_LONG_SCROLL);
        EXPECT_EQ(lv_obj_get_scroll_snap_y(obj(submenu)), front_display ? LV_SCROLL_SNAP_CENTER : LV_SCROLL_SNAP_NONE);
        // Fonts of each display's theme: normal for text, small for the navigation bar.
        const lv_font_t* normal = front_display ? &lv_font_tiny5_8 : &lv_font_ark_regular_10;
        // Asks for the resolved font, so it does not matter whether the text has the font from its
        // own style or inherits it from a parent.
        EXPECT_EQ(lv_obj_get_style_text_font(text, LV_PART_MAIN), normal);
    }
    NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
    // Child 2 of the bar is the breadcrumb label, the one part checked here for the small font.
    EXPECT_EQ(lv_obj_get_style_text_font(lv_obj_get_child(obj(bar), 2), LV_PART_MAIN), &lv_font_tiny5_8);
    // A screen is black; a plain object below it takes the display's grey text.
    lv_obj_t* plain = lv_obj_create(obj(root(GuiDisplayIdBack)));
    // lv_color_to_int gives 0xRRGGBB, whatever the colour format of the display, so the 8-bit grey
    // back display can be compared like this too.
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_text_color(plain, LV_PART_MAIN)), 0xAAAAAAu);
    lv_obj_t* screen = lv_display_get_screen_active(front->disp);
    // The opacity matters as much as the colour: a black background that is transparent would not
    // be painted at all.
    EXPECT_EQ(lv_obj_get_style_bg_opa(screen, LV_PART_MAIN), LV_OPA_COVER);
    EXPECT_EQ(lv_color_to_int(lv_obj_get_style_bg_color(screen, LV_PART_MAIN)), 0u);
}

/* ---- the value list ---- */

struct Changes {
    int count = 0;
    int32_t last = 0;
    // Reads the value back from the item during the call, so the checks on last also prove that an
    // item stores its new value before it calls.
    static void callback(VarItem* item, void* context) {
        auto* changes = static_cast<Changes*>(context);
        changes->count++;
        changes->last = var_item_get_value(item);
    }
};

TEST_F(GuiModules, VarItemValueTexts) {
    static const char* const choices[] = {"Bell", "Chime"};
    // The numbers 5 and 50 are unlike the positions 0 and 1, so the position and the paired value
    // cannot be mistaken for each other.
    static const VarItemKeyValue rates[] = {{"Slow", 5}, {"Fast", 50}};
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* timebox = var_item_list_add_timebox(list, "Work", 5, 1440, 5, nullptr, nullptr);
    VarItem* spinbox = var_item_list_add_spinbox(list, "Cycles", "x", 0, 10, 2, nullptr, nullptr);
    // A range that starts below zero: the step of 5 divides its length of 10, giving -5, 0 and 5.
    VarItem* plain = var_item_list_add_spinbox(list, "Count", nullptr, -5, 5, 5, nullptr, nullptr);
    VarItem* selector = var_item_list_add_selector(list, "Sound", nullptr, choices, 2, nullptr, nullptr);
    VarItem* with_suffix = var_item_list_add_selector(list, "Sound", "tone", choices, 2, nullptr, nullptr);
    VarItem* key_value = var_item_list_add_selector_key_value(list, "Rate", nullptr, rates, 2, nullptr, nullptr);
    VarItem* toggle = var_item_list_add_switch(list, "Auto", nullptr, nullptr);

    struct Case {
        VarItem* item;
        int32_t value;
        const char* text;
    };
    // A timebox counts minutes. Below 60 it shows "m"; whole hours show "h", as 1440 / 60 = 24
    // gives "24 h"; the rest show hours and two-digit minutes, as 125 = 2 x 60 + 5 gives "2:05".
    // Selectors and switches take a position, so 1 is "Chime" or "On", and a suffix follows the
    // text after a space.
    const Case cases[] = {
        {timebox, 5, "5 m"},     {timebox, 60, "1 h"},   {timebox, 65, "1:05"},     {timebox, 1440, "24 h"},
        {timebox, 125, "2:05"},  {spinbox, 0, "0 x"},    {spinbox, 10, "10 x"},     {plain, -5, "-5"},
        {selector, 1, "Chime"},  {with_suffix, 0, "Bell tone"}, {toggle, 0, "Off"}, {toggle, 1, "On"},
        {key_value, 1, "Fast"},
    };
    EXPECT_EQ(value_text(timebox), "5 m");  // every item starts at its minimum
    EXPECT_EQ(value_text(plain), "-5");
    for(const Case& c : cases) {
        var_item_set_value(c.item, c.value);
        // The plain value of a key-value selector is its position as well: 1 stands for "Fast",
        // while its paired number is 50.
        EXPECT_EQ(var_item_get_value(c.item), c.value);
        EXPECT_EQ(value_text(c.item), c.text) << c.text;
    }

    var_item_set_value_key_value(key_value, 5);
    EXPECT_EQ(value_text(key_value), "Slow");
    // Setting by the paired number 5 finds the pair at position 0. The two getters therefore
    // answer 0 and 5 for the same state.
    EXPECT_EQ(var_item_get_value(key_value), 0);
    EXPECT_EQ(var_item_get_value_key_value(key_value), 5);

    // Infinity at the flagged ends only; the arrows are dimmed at the ends of the range.
    var_item_set_flags(spinbox, VarItemFlagMinIsInf | VarItemFlagMaxIsInf);
    var_item_set_value(spinbox, 0);
    EXPECT_EQ(value_text(spinbox), "∞");
    // At the minimum the left arrow is disabled and the right one is not; at 10 the roles are
    // reversed, and at 4 the left arrow is enabled again.
    EXPECT_TRUE(lv_obj_has_state(editor_part(spinbox, 0), LV_STATE_DISABLED));
    EXPECT_FALSE(lv_obj_has_state(editor_part(spinbox, 2), LV_STATE_DISABLED));
    var_item_set_value(spinbox, 4);
    EXPECT_EQ(value_text(spinbox), "4 x");
    EXPECT_FALSE(lv_obj_has_state(editor_part(spinbox, 0), LV_STATE_DISABLED));
    var_item_set_value(spinbox, 10);
    EXPECT_EQ(value_text(spinbox), "∞");
    EXPECT_TRUE(lv_obj_has_state(editor_part(spinbox, 2), LV_STATE_DISABLED));
    // The new flags replace the old ones instead of adding to them: the maximum loses its infinity
    // sign. The text changes at once, without a new call to set the value.
    var_item_set_flags(spinbox, VarItemFlagMinIsInf);
    EXPECT_EQ(value_text(spinbox), "10 x");

    // The front display's font has the outlined triangles; the back display uses plain arrows.
    EXPECT_STREQ(lv_label_get_text(editor_part(spinbox, 0)), "<");
    VarItemList* front_list = var_item_list_alloc(root(GuiDisplayIdFront));
    VarItem* front_item = var_item_list_add_switch(front_list, "Auto", nullptr, nullptr);
    EXPECT_STREQ(lv_label_get_text(editor_part(front_item, 0)), "◃");
    EXPECT_STREQ(lv_label_get_text(editor_part(front_item, 2)), "▹");
    // Child 0 of the item is its cursor, which uses the same outlined triangle as the right arrow.
    EXPECT_STREQ(lv_label_get_text(lv_obj_get_child(obj(front_item), 0)), "▹");
}

TEST_F(GuiModules, VarItemEditingWithTheKeys) {
    Changes spin_changes, time_changes;
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    Widget* base = var_item_list_get_base(list);
    // Starts at 35, its upper end, after the call below, so the first Up while editing has nowhere
    // to go. Each item has its own Changes, which shows that a call reaches the right one.
    VarItem* spinbox = var_item_list_add_spinbox(list, "Cycles", nullptr, 2, 35, 1, Changes::callback, &spin_changes);
    VarItem* timebox = var_item_list_add_timebox(list, "Work", 5, 1440, 5, Changes::callback, &time_changes);
    var_item_set_value(spinbox, 35);
    EXPECT_EQ(spin_changes.count, 0);  // setting is not a change by the user

    // Not editing: Up and Down move the focus, Back is left to others.
    EXPECT_TRUE(press(base, InputKeyUp));
    EXPECT_TRUE(press(base, InputKeyDown));
    EXPECT_FALSE(press(base, InputKeyBack));
    EXPECT_FALSE(press(base, InputKeyLeft));
    // Up went to the timebox and Down came back, so the spinbox has the focus again when editing
    // starts.
    EXPECT_TRUE(lv_obj_has_state(obj(spinbox), LV_STATE_FOCUSED));

    // Editing the spinbox at its maximum: Up changes nothing and calls nobody.
    EXPECT_TRUE(press(base, InputKeyOk));
    lv_obj_t* editor = lv_obj_get_child(obj(spinbox), 2);
    EXPECT_TRUE(lv_obj_has_state(editor, LV_STATE_EDITED));
    // Focus and editing exclude each other in the look: while the editor is marked as edited, the
    // row gives up its focused state and gets it back afterwards.
    EXPECT_FALSE(lv_obj_has_state(obj(spinbox), LV_STATE_FOCUSED));
    EXPECT_TRUE(press(base, InputKeyUp));
    EXPECT_EQ(spin_changes.count, 0);
    EXPECT_EQ(var_item_get_value(spinbox), 35);
    // While editing, Up raises the value and Down lowers it, so 35 becomes 34 and the callback
    // runs once, with the new value.
    EXPECT_TRUE(press(base, InputKeyDown));
    EXPECT_EQ(spin_changes.count, 1);
    EXPECT_EQ(spin_changes.last, 34);
    EXPECT_EQ(value_text(spinbox), "34");
    EXPECT_FALSE(press(base, InputKeyLeft));
    // Long presses are refused in editing too, and the refusal leaves the value at 34.
    EXPECT_FALSE(press(base, InputKeyDown, InputTypeLong));
    // Ok leaves editing without a call; the focus stays where it was.
    EXPECT_TRUE(press(base, InputKeyOk));
    EXPECT_EQ(spin_changes.count, 1);
    EXPECT_FALSE(lv_obj_has_state(editor, LV_STATE_EDITED));
    EXPECT_TRUE(lv_obj_has_state(obj(spinbox), LV_STATE_FOCUSED));

    // Back while editing leaves it and calls once more, changed or not.
    EXPECT_TRUE(press(base, InputKeyUp));
    // Start opens editing just as Ok does. The timebox is at its minimum of 5, and the two Ups
    // take it to 10 and 15 with one call each.
    EXPECT_TRUE(press(base, InputKeyStart));
    EXPECT_TRUE(press(base, InputKeyUp));
    EXPECT_TRUE(press(base, InputKeyUp));
    EXPECT_EQ(time_changes.count, 2);
    EXPECT_EQ(value_text(timebox), "15 m");
    EXPECT_TRUE(press(base, InputKeyBack));
    EXPECT_EQ(time_changes.count, 3);
    EXPECT_EQ(time_changes.last, 15);
    // Opened and left with Back without a change, which still calls: the count goes from 3 to 4. A
    // callback must therefore expect an unchanged value, while leaving with Ok brings no call.
    EXPECT_TRUE(press(base, InputKeyOk));
    EXPECT_TRUE(press(base, InputKeyBack));
    EXPECT_EQ(time_changes.count, 4);
    EXPECT_FALSE(press(base, InputKeyBack));  // not editing any more
    EXPECT_EQ(time_changes.count, 4);
    EXPECT_EQ(spin_changes.count, 1);
}

TEST_F(GuiModules, VarItemStepsNeverLeaveTheRange) {
    // A negative step passes the divisibility rule; at either end a step out of the range is refused.
    Changes changes;
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    // The range of 10 divides by -1 without a remainder, so the item is accepted.
    VarItem* item = var_item_list_add_spinbox(list, "Odd", nullptr, 0, 10, -1, Changes::callback, &changes);
    Widget* base = var_item_list_get_base(list);
    EXPECT_TRUE(press(base, InputKeyOk));
    // Neither key moves the value at an end. At 0 an Up would give 0 + (-1) = -1; Down is expected
    // to stay as well, although 0 - (-1) = 1 lies in the range.
    for(int32_t end : {0, 10}) {
        var_item_set_value(item, end);
        for(InputKey key : {InputKeyUp, InputKeyDown}) {
            // The key counts as handled even though it is refused. Setting the value from code
            // does not end the editing begun above, so one Ok serves the whole test.
            EXPECT_TRUE(press(base, key));
            EXPECT_EQ(var_item_get_value(item), end);
        }
    }
    EXPECT_EQ(changes.count, 0);
    // Inside the range it moves by its step, and stays inside.
    var_item_set_value(item, 5);
    // Up adds the step, so with -1 it lowers the value from 5 to 4.
    EXPECT_TRUE(press(base, InputKeyUp));
    EXPECT_EQ(var_item_get_value(item), 4);
    EXPECT_EQ(changes.count, 1);
}

using GuiModulesDeathTest = GuiModules;

// EXPECT_DEATH runs each mistake in a child process. What the child adds or changes is lost with
// it, so the entries do not affect one another and the list here stays as it was built.
TEST_F(GuiModulesDeathTest, MistakesInTheValueListStopTheSystem) {
    static const char* const choices[] = {"A", "B"};
    static const VarItemKeyValue pairs[] = {{"A", 1}};
    VarItemList* list = var_item_list_alloc(root(GuiDisplayIdBack));
    VarItem* spinbox = var_item_list_add_spinbox(list, "S", nullptr, 0, 10, 2, nullptr, nullptr);
    VarItem* timebox = var_item_list_add_timebox(list, "T", 5, 60, 5, nullptr, nullptr);
    VarItem* key_value = var_item_list_add_selector_key_value(list, "K", nullptr, pairs, 1, nullptr, nullptr);
    // The first entry fails because 10 is not divisible by 3, the second because its ends are
    // swapped, the third because a step of zero needs an empty range. Of the values, 11 is above
    // the maximum of 10, 3 is off the grid of step 2, and 2 is in no pair.
    const std::vector<std::function<void()>> mistakes = {
        [&] { var_item_list_add_spinbox(list, "S", nullptr, 0, 10, 3, nullptr, nullptr); },
        [&] { var_item_list_add_spinbox(list, "S", nullptr, 10, 0, 1, nullptr, nullptr); },
        [&] { var_item_list_add_timebox(list, "T", 5, 10, 0, nullptr, nullptr); },
        [&] { var_item_list_add_spinbox(list, nullptr, nullptr, 0, 1, 1, nullptr, nullptr); },
        [&] { var_item_list_add_switch(nullptr, "W", nullptr, nullptr); },
        [&] { var_item_list_add_selector(list, "L", nullptr, nullptr, 2, nullptr, nullptr); },
        [&] { var_item_list_add_selector(list, "L", nullptr, choices, 0, nullptr, nullptr); },
        [&] { var_item_set_suffix(timebox, "min"); },
        [&] { var_item_set_suffix(var_item_list_add_switch(list, "W", nullptr, nullptr), "x"); },
        [&] {
            // This first suffix is accepted, since the spinbox was added without one; the second
            // is the mistake, as a suffix can be set once.
            var_item_set_suffix(spinbox, "x");
            var_item_set_suffix(spinbox, "y");
        },
        [&] { var_item_set_value(spinbox, 11); },
        [&] { var_item_set_value(spinbox, 3); },
        [&] { var_item_set_value_key_value(key_value, 2); },
        [&] { var_item_list_alloc(nullptr); },
    };
    for(size_t i = 0; i < mistakes.size(); i++) {
        // The text has to appear in the child's error output, so a crash for another reason does
        // not pass. The lambdas have no names; the number printed is the position in the list,
        // counted from 0.
        EXPECT_DEATH(mistakes[i](), "kivo_check failed") << "mistake " << i;
    }
    // Accepted: a step of zero over an empty range, and a step that divides the range.
    var_item_list_add_spinbox(list, "Z", nullptr, 4, 4, 0, nullptr, nullptr);
    // Here -1 divides the range of 10, and a timebox may start at 0.
    var_item_list_add_timebox(list, "T", 0, 10, -1, nullptr, nullptr);
}

/* ---- navigation bar and label ---- */

TEST_F(GuiModules, BreadcrumbsShowTheLastLocationInWhite) {
    NavBar* bar = nav_bar_alloc(root(GuiDisplayIdBack));
    lv_obj_t* crumbs = lv_obj_get_child(obj(bar), 2);
    // A new bar shows nothing: the image, the header text and the breadcrumbs stay hidden until
    // each has something to show.
    EXPECT_TRUE(lv_obj_has_flag(crumbs, LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(obj(bar), 0), LV_OBJ_FLAG_HIDDEN));
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(obj(bar), 1), LV_OBJ_FLAG_HIDDEN));

    nav_bar_push_location(bar, "A");
    EXPECT_STREQ(lv_label_get_text(crumbs), ">  #FFFFFF A #");
    nav_bar_push_location(bar, "B");
    // The whole text is built anew for each change: "A" loses its colour mark when "B" becomes the
    // last location.
    EXPECT_STREQ(lv_label_get_text(crumbs), ">  A  >  #FFFFFF B #");
    EXPECT_FALSE(lv_obj_has_flag(crumbs, LV_OBJ_FLAG_HIDDEN));
    // Without recolouring, LVGL would print the "#FFFFFF" marks as ordinary characters.
    EXPECT_TRUE(lv_label_get_recolor(crumbs));
    nav_bar_push_location(bar, "C");
    // Removes "C", so the text is the same as before it was pushed and "B" is white again.
    nav_bar_pop_location(bar);
    EXPECT_STREQ(lv_label_get_text(crumbs), ">  A  >  #FFFFFF B #");
    nav_bar_reset_location(bar);
    EXPECT_TRUE(lv_obj_has_flag(crumbs, LV_OBJ_FLAG_HIDDEN));
    nav_bar_pop_location(bar);  // nothing left: nothing happens
    EXPECT_TRUE(lv_obj_has_flag(crumbs, LV_OBJ_FLAG_HIDDEN));

    nav_bar_set_header_text(bar, "Settings");
    EXPECT_FALSE(lv_obj_has_flag(lv_obj_get_child(obj(bar), 1), LV_OBJ_FLAG_HIDDEN));
    // A null text takes the header away again, the same state as before the first call.
    nav_bar_set_header_text(bar, nullptr);
    EXPECT_TRUE(lv_obj_has_flag(lv_obj_get_child(obj(bar), 1), LV_OBJ_FLAG_HIDDEN));
}

/* A font of fixed advances: 2 px for the space, 5 px for everything else. */
bool narrow_space_glyph(const lv_font_t*, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
    *dsc = {};
    // A space narrower than the letters makes the test notice a calculation that counts the three
    // spaces at the width of a letter.
    dsc->adv_w = letter == ' ' ? 2 : 5;
    dsc->format = LV_FONT_GLYPH_FORMAT_NONE;
    // Says that the font has every character. A false would make LVGL search the fallback fonts
    // for it.
    return true;
}
// Serves for measuring only: glyphs have an advance but no bitmap, and without kerning the width
// of a text is the plain sum of its advances.
const lv_font_t narrow_space_font = {
    .get_glyph_dsc = narrow_space_glyph,
    .get_glyph_bitmap = nullptr,
    .release_glyph = nullptr,
    .line_height = 7,
    .base_line = 0,
    .subpx = 0,
    .kerning = 0,
    .underline_position = 0,
    .underline_thickness = 0,
    .dsc = nullptr,
    .fallback = nullptr,
    .user_data = nullptr,
};

TEST_F(GuiModules, LabelScrollDurationCountsTheTextAndThreeSpaces) {
    Label* label = label_alloc(root(GuiDisplayIdFront));
    lv_obj_t* text = lv_obj_get_child(obj(label), 0);
    struct Case {
        const lv_font_t* font;
        const char* text;
        uint32_t rate;
        uint32_t duration;
    };
    // The rate is in pixels a minute and the result in milliseconds: 56 px x 60000 / 600 = 5600.
    // An empty text still has its three spaces, 6 px at 60 px a minute, which gives 6000.
    const Case cases[] = {
        {&narrow_space_font, "ABCDEFGHIJ", 600, 5600},  // (50 + 3 x 2) px at 10 px/s
        {&narrow_space_font, "", 60, 6000},
        {&lv_font_tiny5_8, "AB", 600, 2500},  // (10 + 3 x 5) px
    };
    for(const Case& c : cases) {
        // Set on the inner label directly, because label_set_font takes one of the GUI's named
        // fonts and the test font is not among them.
        lv_obj_set_style_text_font(text, c.font, LV_PART_MAIN);
        label_set_text(label, c.text);
        EXPECT_EQ(label_calculate_scroll_duration(label, c.rate), c.duration) << c.text;
    }
    label_set_font(label, GuiFontTiny5_8);
    EXPECT_EQ(lv_obj_get_style_text_font(text, LV_PART_MAIN), &lv_font_tiny5_8);
    // The rate divides the width, so zero has to be stopped before the division.
    EXPECT_DEATH(label_calculate_scroll_duration(label, 0), "kivo_check failed");

    // The text follows the label's size when it is set, and its content otherwise.
    widget_set_width(label_get_base(label), 40);
    // LVGL works out sizes lazily; the width read next would be the old one without this call.
    lv_obj_update_layout(text);
    EXPECT_EQ(lv_obj_get_width(text), 40);
    widget_set_width_content(label_get_base(label));
    label_set_text(label, "AB");
    lv_obj_update_layout(text);
    EXPECT_EQ(lv_obj_get_width(obj(label)), lv_obj_get_width(text));
    EXPECT_FALSE(lv_obj_has_flag(obj(label), LV_OBJ_FLAG_SCROLLABLE));

    // The last argument is the duration of a round and ends up as the label's animation duration.
    // The 5600 is what the calculation above gave for its first case.
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 5600);
    EXPECT_EQ(lv_label_get_long_mode(text), LV_LABEL_LONG_SCROLL_CIRCULAR);
    EXPECT_EQ(lv_obj_get_style_anim_duration(text, LV_PART_MAIN), 5600u);
}

} // namespace
