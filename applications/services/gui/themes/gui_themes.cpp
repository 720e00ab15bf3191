/*
 * Builds the two LVGL themes of the front and back displays and picks, by class, the styles and
 * settings of each new widget. Each theme owns one full set of styles: theme_alloc initialises
 * them and sets the common values, then front_styles_init or back_styles_init adds those of its
 * display. LVGL calls theme_apply for an object being created, and the lookup goes through the
 * display's main table, its card table and last the rules other modules registered, stopping at
 * the first match. The registered rules are global and shared by both themes, while the styles are
 * not. Objects keep pointers into the theme's styles, so a theme must outlive the objects it has
 * styled.
 */
#include "gui_themes.h"

#include <anim_title_card.h>
#include <dialog_i.h>
#include <label_i.h>
#include <menu_i.h>
#include <progress_bar.h>
#include <qr_code.h>
#include <submenu_i.h>
#include <title_card.h>
#include <var_item_list_i.h>

#include <kivo.h>
#include <lvgl_fonts.h>
#include <lvgl_private.h>

#include <new>
#include <span>

namespace {

/* Every style either display may use; a display leaves the ones it has no use for empty. */
struct GuiThemeStyles {
    lv_style_t screen;
    // Ordinary text: opaque, in the theme's normal font, grey on both displays.
    lv_style_t normal;
    // White opaque text. It is not tied to the focused state: the tables also give it to labels in
    // their default state.
    lv_style_t focused;
    // Black on white for the focused row of the back display; it stays empty on the front.
    lv_style_t inverted;
    // Hides the content of an object but not the object, which keeps its place in the layout.
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_item;
    lv_style_t var_item;
    // Shared by the cursors of submenus, variable items and dialogs on both displays.
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t dialog;
    lv_style_t dialog_text;
    lv_style_t dialog_option;
    lv_style_t dialog_cursor;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t title_card_label;
    lv_style_t progress_bar;
    lv_style_t progress_bar_fill;
    lv_style_t qr_code_card;
    lv_style_t status_view_icon;
    lv_style_t status_view_header;
    lv_style_t status_view_additional_text;
};

using S = GuiThemeStyles;
using StyleMember = lv_style_t GuiThemeStyles::*;

// Has to name every member of GuiThemeStyles, because theme_alloc and theme_free reach the styles
// only through this list. A style left out would miss lv_style_init, and its property memory would
// not be released by lv_style_reset.
constexpr StyleMember all_styles[] = {
    &S::screen,
    &S::normal,
    &S::focused,
    &S::inverted,
    &S::transparent,
    &S::scrollbar,
    &S::menu,
    &S::menu_item,
    &S::menu_icon,
    &S::menu_sublabel,
    &S::menu_arrow,
    &S::submenu,
    &S::submenu_item,
    &S::var_item,
    &S::submenu_cursor,
    &S::var_item_editor,
    &S::dialog,
    &S::dialog_text,
    &S::dialog_option,
    &S::dialog_cursor,
    &S::margin_right,
    &S::title_card,
    &S::title_card_label,
    &S::progress_bar,
    &S::progress_bar_fill,
    &S::qr_code_card,
    &S::status_view_icon,
    &S::status_view_header,
    &S::status_view_additional_text,
};

/* Settings that are not styles, made when an object of the class is created. */
enum class ThemeExtra : uint8_t {
    None,
    SnapCenter, /* focused items scroll to the middle */
    LongModeWrap,
    LongModeScroll,
};

// One style and the part and state it applies to. A null style marks an unused slot and is skipped
// when the rule is applied.
struct ThemeStyleUse {
    StyleMember style;
    lv_style_selector_t selector;
};

// The longest rules below use four slots. A rule with more than five does not compile, and slots
// not written are null.
constexpr size_t theme_uses_max = 5;

/* The styles an object of exactly this class receives. */
struct ThemeClassRule {
    // Compared by address with the object's own class, so a derived class does not get the rule of
    // its base class and needs one of its own.
    const lv_obj_class_t* class_p;
    ThemeStyleUse uses[theme_uses_max];
    ThemeExtra extra;
};

// LVGL packs part and state into one selector. The cast makes the bitwise OR work on integers
// instead of on two different enum types.
constexpr lv_style_selector_t MAIN = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DEFAULT;
constexpr lv_style_selector_t SCROLLBAR = static_cast<lv_style_selector_t>(LV_PART_SCROLLBAR) | LV_STATE_DEFAULT;
constexpr lv_style_selector_t INDICATOR = static_cast<lv_style_selector_t>(LV_PART_INDICATOR) | LV_STATE_DEFAULT;
constexpr lv_style_selector_t FOCUSED = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_FOCUSED;
// LVGL ranks edited above focused. When an object has both states, a property set for edited wins
// over the same property set for focused, whatever their order in a rule.
constexpr lv_style_selector_t EDITED = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_EDITED;
constexpr lv_style_selector_t DISABLED = static_cast<lv_style_selector_t>(LV_PART_MAIN) | LV_STATE_DISABLED;

/* Objects without a parent: screens and layers. */
constexpr ThemeStyleUse screen_uses[] = {{&S::screen, MAIN}, {&S::scrollbar, SCROLLBAR}};

// Order within a rule matters: for the same part and state, the style added later wins. A state's
// own value beats the default one, which is how cursors work here: transparent sets text opacity
// to zero in the default state, and focused restores it when the object has focus. The variable
// item cursor also takes normal for the edited state, so it turns from white to grey while its
// value is edited.
const ThemeClassRule front_rules[] = {
    {&lv_obj_class, {{&S::normal, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&lv_bar_class, {{&S::normal, MAIN}, {&S::focused, INDICATOR}}, ThemeExtra::None},
    {&widget_class, {{&S::normal, MAIN}}, ThemeExtra::None},
    {&label_class, {{&S::focused, MAIN}}, ThemeExtra::None},
    {&menu_class, {}, ThemeExtra::SnapCenter},
    {&menu_item_class, {{&S::normal, MAIN}, {&S::menu_item, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    // The icon shows only on the focused item.
    {&menu_icon_class, {{&S::transparent, MAIN}, {&S::margin_right, MAIN}, {&S::menu_icon, FOCUSED},
                        {&S::margin_right, FOCUSED}}, ThemeExtra::None},
    {&menu_value_class, {{&S::menu_sublabel, MAIN}, {&S::transparent, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&menu_arrow_class, {{&S::menu_arrow, MAIN}, {&S::transparent, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&submenu_class, {{&S::normal, MAIN}, {&S::submenu, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::SnapCenter},
    {&submenu_item_class, {{&S::focused, FOCUSED}}, ThemeExtra::None},
    {&submenu_cursor_class, {{&S::transparent, MAIN}, {&S::submenu_cursor, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&var_item_list_class, {{&S::normal, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::SnapCenter},
    {&var_item_class, {{&S::normal, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&var_item_editor_class, {{&S::normal, MAIN}, {&S::var_item_editor, MAIN}, {&S::focused, EDITED}}, ThemeExtra::None},
    {&var_item_cursor_class, {{&S::transparent, MAIN}, {&S::submenu_cursor, MAIN}, {&S::normal, EDITED},
                              {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&var_item_arrow_class, {{&S::normal, DISABLED}}, ThemeExtra::None},
    {&dialog_class, {{&S::normal, MAIN}, {&S::dialog, MAIN}}, ThemeExtra::None},
    {&dialog_text_class, {{&S::focused, MAIN}, {&S::dialog_text, MAIN}}, ThemeExtra::LongModeWrap},
    {&dialog_option_class, {{&S::normal, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
    {&dialog_cursor_class, {{&S::transparent, MAIN}, {&S::submenu_cursor, MAIN}, {&S::focused, FOCUSED}}, ThemeExtra::None},
};

// Focus is shown by inverted, a white row with black content, instead of by white text. The
// disabled variable item arrow lists menu_arrow again after normal: normal brings the normal font
// for that state, and the second menu_arrow puts the small font back. In the same way dialog_text
// comes after normal so that its white text colour replaces the grey.
const ThemeClassRule back_rules[] = {
    {&lv_obj_class, {{&S::normal, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&lv_bar_class, {{&S::normal, MAIN}, {&S::focused, INDICATOR}}, ThemeExtra::None},
    {&widget_class, {{&S::normal, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&label_class, {{&S::focused, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&menu_class, {{&S::menu, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&menu_item_class, {{&S::normal, MAIN}, {&S::menu_item, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&menu_icon_class, {{&S::menu_icon, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&menu_value_class, {{&S::transparent, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&menu_arrow_class, {{&S::menu_arrow, MAIN}, {&S::transparent, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&submenu_class, {{&S::menu, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&submenu_item_class, {{&S::normal, MAIN}, {&S::submenu_item, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&submenu_cursor_class, {{&S::submenu_cursor, MAIN}}, ThemeExtra::None},
    {&var_item_list_class, {{&S::menu, MAIN}, {&S::scrollbar, SCROLLBAR}}, ThemeExtra::None},
    {&var_item_class, {{&S::normal, MAIN}, {&S::var_item, MAIN}, {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&var_item_editor_class, {{&S::var_item, MAIN}, {&S::var_item_editor, MAIN}, {&S::inverted, EDITED}}, ThemeExtra::None},
    {&var_item_cursor_class, {{&S::submenu_cursor, MAIN}}, ThemeExtra::None},
    {&var_item_arrow_class, {{&S::menu_arrow, MAIN}, {&S::normal, DISABLED}, {&S::menu_arrow, DISABLED}}, ThemeExtra::None},
    {&dialog_class, {{&S::dialog, MAIN}}, ThemeExtra::None},
    {&dialog_text_class, {{&S::normal, MAIN}, {&S::dialog_text, MAIN}}, ThemeExtra::LongModeScroll},
    {&dialog_option_class, {{&S::normal, MAIN}, {&S::submenu_item, MAIN}, {&S::dialog_option, MAIN},
                            {&S::inverted, FOCUSED}}, ThemeExtra::None},
    {&dialog_cursor_class, {{&S::submenu_cursor, MAIN}, {&S::inverted, FOCUSED}, {&S::dialog_cursor, FOCUSED}}, ThemeExtra::None},
};

/* The card-like modules: progress bars, title cards and the QR code card
 * (title_card_label_class and qr_code_card_class receive nothing on the
 * front display). */
const ThemeClassRule front_card_rules[] = {
    {&progress_bar_class, {{&S::progress_bar, MAIN}}, ThemeExtra::None},
    {&progress_bar_fill_class, {{&S::progress_bar_fill, MAIN}}, ThemeExtra::None},
    {&title_card_class, {{&S::title_card, MAIN}}, ThemeExtra::None},
    {&anim_title_card_class, {{&S::title_card, MAIN}}, ThemeExtra::None},
};
// Adds two classes that the front table lacks, so on this display their lookup ends here, while on
// the front it goes on to the registered rules.
const ThemeClassRule back_card_rules[] = {
    {&progress_bar_class, {{&S::progress_bar, MAIN}}, ThemeExtra::None},
    {&progress_bar_fill_class, {{&S::progress_bar_fill, MAIN}}, ThemeExtra::None},
    {&title_card_class, {{&S::title_card, MAIN}}, ThemeExtra::None},
    {&title_card_label_class, {{&S::title_card_label, MAIN}}, ThemeExtra::None},
    {&qr_code_card_class, {{&S::qr_code_card, MAIN}}, ThemeExtra::None},
};

// What LVGL holds as an lv_theme_t is really the start of this object. The theme member has to
// stay first, because theme_apply and theme_free cast the pointer back to GuiTheme.
struct GuiTheme {
    lv_theme_t theme;
    GuiThemeStyles styles;
    // Views of the constant tables above; the theme does not own them.
    std::span<const ThemeClassRule> rules;
    std::span<const ThemeClassRule> card_rules;
    bool back; // which of a registered pair of tables applies
};

/* Rules of modules outside this file, by display. */
constexpr size_t theme_registered_max = 8;
// The tables are referenced, not copied, so they must stay valid as long as a theme can be
// applied.
struct ThemeRegisteredRules {
    std::span<const GuiThemeRule> front;
    std::span<const GuiThemeRule> back;
};
// Filled from the front and never shortened. Its order is the search order, so of two entries with
// a rule for the same class and display, the earlier registered one applies.
ThemeRegisteredRules theme_registered[theme_registered_max];
size_t theme_registered_count = 0;

// Indexed by the style number in a registered rule, so the order must match the numbering of those
// public styles. A missing entry would be a null member pointer, which must not be dereferenced.
constexpr StyleMember theme_public_styles[GuiThemeStyleCount] = {
    &S::normal,
    &S::focused,
    &S::transparent,
    &S::status_view_icon,
    &S::status_view_header,
    &S::status_view_additional_text,
};

// Runs only when the built-in tables of this display have no rule for the class, so a registered
// rule cannot replace a built-in one. Returns true on a match even if the rule has no uses, and
// the search ends there.
bool theme_apply_registered(GuiTheme* theme, lv_obj_t* obj) {
    const lv_obj_class_t* class_p = lv_obj_get_class(obj);
    for(size_t i = 0; i < theme_registered_count; i++) {
        for(const GuiThemeRule& rule : theme->back ? theme_registered[i].back : theme_registered[i].front) {
            if(rule.class_p != class_p) continue;
            for(uint8_t u = 0; u < rule.use_count && u < GUI_THEME_RULE_USES_MAX; u++) {
                lv_obj_add_style(obj, &(theme->styles.*theme_public_styles[rule.uses[u].style]), rule.uses[u].selector);
            }
            return true;
        }
    }
    return false;
}

void theme_set_long_mode_on_create(lv_event_t* e) {
    // The user data is the mode itself stored as a pointer-sized number, not the address of one,
    // so it must not be dereferenced and nothing has to be freed.
    auto mode = static_cast<lv_label_long_mode_t>(reinterpret_cast<uintptr_t>(lv_event_get_user_data(e)));
    lv_label_set_long_mode(lv_event_get_current_target_obj(e), mode);
}

void theme_add_long_mode(lv_obj_t* obj, lv_label_long_mode_t mode) {
    // The label's own constructor runs after the theme: the mode is set once it exists.
    lv_obj_add_event_cb(
        obj, theme_set_long_mode_on_create, LV_EVENT_CREATE, reinterpret_cast<void*>(static_cast<uintptr_t>(mode)));
}

// Adds the styles in table order, which sets their precedence. LVGL stores the address of each
// style, not a copy.
void theme_apply_uses(GuiTheme* theme, lv_obj_t* obj, std::span<const ThemeStyleUse> uses) {
    for(const ThemeStyleUse& use : uses) {
        // Tests for a null member pointer, not for a zero offset, so the first member, screen,
        // still counts as a style.
        if(use.style) lv_obj_add_style(obj, &(theme->styles.*use.style), use.selector);
    }
}

// Applies the first rule for the object's exact class. A rule with an empty style list, such as
// the front one for menu_class, still counts as found: its extra setting is applied and the later
// tables are not searched.
bool theme_apply_rules(GuiTheme* theme, lv_obj_t* obj, std::span<const ThemeClassRule> rules) {
    const lv_obj_class_t* class_p = lv_obj_get_class(obj);
    for(const ThemeClassRule& rule : rules) {
        if(rule.class_p != class_p) continue;
        theme_apply_uses(theme, obj, rule.uses);
        switch(rule.extra) {
        case ThemeExtra::None:
            break;
        case ThemeExtra::SnapCenter:
            // Scroll snapping belongs to the base object and can be set at once, unlike the label
            // modes below, which wait for the create event.
            lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
            break;
        case ThemeExtra::LongModeWrap:
            theme_add_long_mode(obj, LV_LABEL_LONG_WRAP);
            break;
        case ThemeExtra::LongModeScroll:
            theme_add_long_mode(obj, LV_LABEL_LONG_SCROLL);
            break;
        }
        return true;
    }
    return false;
}

void theme_apply(lv_theme_t* lv_theme, lv_obj_t* obj) {
    GuiTheme* theme = reinterpret_cast<GuiTheme*>(lv_theme);
    // Tested before the class: a screen may be a plain lv_obj_class object, and the table rule for
    // that class would give it text settings instead of the opaque black background.
    if(lv_obj_get_parent(obj) == nullptr) {
        theme_apply_uses(theme, obj, screen_uses);
        return;
    }
    if(theme_apply_rules(theme, obj, theme->rules)) return;
    if(theme_apply_rules(theme, obj, theme->card_rules)) return;
    theme_apply_registered(theme, obj);
}

// Makes a theme with the values common to both displays but without rule tables. The caller adds
// its own styles and tables before handing the theme out.
GuiTheme* theme_alloc(
    lv_display_t* display,
    const lv_font_t* font_small,
    const lv_font_t* font_normal,
    const lv_font_t* font_large) {
    kivo_check(display);
    // Value initialisation leaves both rule spans empty and back false. The memory is later given
    // back with kivo_free and no destructor call, which works as long as the members have trivial
    // destructors.
    auto* theme = new(kivo_malloc(sizeof(GuiTheme))) GuiTheme{};
    theme->theme.apply_cb = theme_apply;
    theme->theme.disp = display;
    theme->theme.font_small = font_small;
    theme->theme.font_normal = font_normal;
    theme->theme.font_large = font_large;
    theme->theme.color_primary = lv_color_white();
    theme->theme.color_secondary = lv_color_black();
    // Must run before the first property is set, since lv_style_init clears the style.
    for(StyleMember style : all_styles) lv_style_init(&(theme->styles.*style));

    // Shared by both displays.
    lv_style_set_bg_opa(&theme->styles.screen, LV_OPA_COVER);
    lv_style_set_bg_color(&theme->styles.screen, lv_color_black());
    lv_style_set_text_opa(&theme->styles.normal, LV_OPA_COVER);
    lv_style_set_text_font(&theme->styles.normal, font_normal);
    // Full opacity is stated although it is LVGL's default, because this style has to override
    // transparent when an object gains focus.
    lv_style_set_text_opa(&theme->styles.focused, LV_OPA_COVER);
    lv_style_set_text_color(&theme->styles.focused, lv_color_white());
    lv_style_set_bg_opa(&theme->styles.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&theme->styles.transparent, LV_OPA_TRANSP);
    lv_style_set_bg_opa(&theme->styles.scrollbar, LV_OPA_COVER);
    lv_style_set_bg_color(&theme->styles.scrollbar, lv_color_white());
    return theme;
}

// No object or display may still use the theme, since objects point to its styles. The styles are
// reset first because their property lists are separate allocations that kivo_free would not
// release.
void theme_free(lv_theme_t* lv_theme) {
    kivo_check(lv_theme);
    GuiTheme* theme = reinterpret_cast<GuiTheme*>(lv_theme);
    for(StyleMember style : all_styles) lv_style_reset(&(theme->styles.*style));
    kivo_free(theme);
}

void front_styles_init(GuiThemeStyles* s) {
    lv_style_set_text_color(&s->normal, lv_color_hex(0x666666));
    // Only the front display hides images too, so a menu icon stays invisible until menu_icon
    // makes it opaque for the focused state.
    lv_style_set_image_opa(&s->transparent, LV_OPA_TRANSP);
    // Zero width keeps scrollbars from being drawn on this display.
    lv_style_set_width(&s->scrollbar, 0);
    lv_style_set_pad_all(&s->menu_item, 0);
    lv_style_set_image_opa(&s->menu_icon, LV_OPA_COVER);
    lv_style_set_max_width(&s->menu_sublabel, 26);
    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_pad_row(&s->submenu, 1);
    lv_style_set_pad_left(&s->submenu_cursor, 2);
    lv_style_set_pad_right(&s->submenu_cursor, 1);
    lv_style_set_pad_column(&s->var_item_editor, 2);
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_ROW);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_SPACE_BETWEEN);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_CENTER);
    // The dialog is a row here, so the text takes half of the width and leaves the rest to the
    // options.
    lv_style_set_width(&s->dialog_text, LV_PCT(50));
    lv_style_set_margin_right(&s->margin_right, 2);
    lv_style_set_pad_column(&s->title_card, 2);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_10);
    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar, lv_color_hex(0x333333));
    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_hex(0x104224));
    lv_style_set_bg_grad_color(&s->progress_bar_fill, lv_color_hex(0x16A34A));
    // The gradient colour shows only with a direction set: the fill runs from dark green at the
    // left to brighter green at the right.
    lv_style_set_bg_grad_dir(&s->progress_bar_fill, LV_GRAD_DIR_HOR);
    lv_style_set_align(&s->status_view_icon, LV_ALIGN_LEFT_MID);
    lv_style_set_align(&s->status_view_header, LV_ALIGN_LEFT_MID);
    // The header and the additional text both begin 10 pixels from the left edge, to which the
    // icon is aligned.
    lv_style_set_x(&s->status_view_header, 10);
    lv_style_set_text_color(&s->status_view_header, lv_color_white());
    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_LEFT_MID);
    lv_style_set_x(&s->status_view_additional_text, 10);
    lv_style_set_text_color(&s->status_view_additional_text, lv_color_hex(0x666666));
}

// The frame of a focusable back row, shared by menu, submenu and variable items. var_item_editor
// cancels these paddings with negative margins, so both sets of numbers have to change together.
void back_list_row_style_init(lv_style_t* style) {
    lv_style_set_pad_left(style, 3);
    lv_style_set_pad_right(style, 3);
    lv_style_set_pad_top(style, 2);
    lv_style_set_pad_bottom(style, 1);
    lv_style_set_radius(style, 4);
}

void back_styles_init(GuiThemeStyles* s, const lv_font_t* font_small) {
    lv_style_set_text_color(&s->normal, lv_color_hex(0xAAAAAA));
    lv_style_set_bg_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s->inverted, lv_color_white());
    lv_style_set_text_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_text_color(&s->inverted, lv_color_black());
    // Recolouring at full opacity turns an icon completely black, so it stays visible on the white
    // row.
    lv_style_set_image_recolor(&s->inverted, lv_color_black());
    lv_style_set_image_recolor_opa(&s->inverted, LV_OPA_COVER);
    lv_style_set_width(&s->scrollbar, 3);
    lv_style_set_pad_left(&s->menu, 2);
    lv_style_set_pad_top(&s->menu, 2);
    // Wider than the left side to make room for the scrollbar: 8 pixels less its width of 3 leave
    // 5 between rows and bar.
    lv_style_set_pad_right(&s->menu, 8);
    lv_style_set_pad_row(&s->menu, 2);
    back_list_row_style_init(&s->menu_item);
    lv_style_set_flex_cross_place(&s->menu_item, LV_FLEX_ALIGN_CENTER);
    lv_style_set_margin_right(&s->menu_icon, 6);
    lv_style_set_image_recolor(&s->menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s->menu_icon, LV_OPA_COVER);
    lv_style_set_pad_top(&s->menu_arrow, 1);
    lv_style_set_pad_left(&s->menu_arrow, 1);
    lv_style_set_text_font(&s->menu_arrow, font_small);
    back_list_row_style_init(&s->submenu_item);
    lv_style_set_pad_column(&s->submenu_item, 3);
    back_list_row_style_init(&s->var_item);
    lv_style_set_pad_column(&s->var_item, 3);
    lv_style_set_width(&s->submenu_cursor, 0);
    // Makes the empty cursor take no room in a row with a column gap of 3: width 0 plus gap 3 plus
    // margin -3 gives 0, so the text starts where it would without a cursor.
    lv_style_set_margin_right(&s->submenu_cursor, -3);
    lv_style_set_pad_column(&s->var_item_editor, 4);
    // The editor also has the row padding of var_item. Each margin is the negative of the padding
    // on its side, for example 3 - 3 = 0 at the left, so its highlight can extend around the value
    // without moving the neighbours or making the row taller.
    lv_style_set_margin_left(&s->var_item_editor, -3);
    lv_style_set_margin_right(&s->var_item_editor, -3);
    lv_style_set_margin_top(&s->var_item_editor, -2);
    lv_style_set_margin_bottom(&s->var_item_editor, -1);
    lv_style_set_layout(&s->dialog, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(&s->dialog, LV_FLEX_FLOW_COLUMN);
    lv_style_set_flex_main_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_flex_track_place(&s->dialog, LV_FLEX_ALIGN_START);
    lv_style_set_pad_all(&s->dialog, 2);
    lv_style_set_pad_row(&s->dialog, 2);
    lv_style_set_width(&s->dialog_text, LV_PCT(100));
    lv_style_set_text_color(&s->dialog_text, lv_color_white());
    lv_style_set_width(&s->dialog_option, LV_PCT(100));
    // Undoes the collapsed width and margin of submenu_cursor. The back table adds this style only
    // for the focused state, so the cursor takes up space just on the chosen option.
    lv_style_set_width(&s->dialog_cursor, LV_SIZE_CONTENT);
    lv_style_set_margin_right(&s->dialog_cursor, 0);
    lv_style_set_pad_column(&s->title_card, 6);
    lv_style_set_text_font(&s->title_card, &lv_font_ark_regular_20);
    // A translation moves the drawn label down without changing the space the layout gives it.
    lv_style_set_translate_y(&s->title_card_label, 2);
    // No colour is set, so the track uses LVGL's default white, faint at 20 percent under the
    // solid white fill.
    lv_style_set_bg_opa(&s->progress_bar, LV_OPA_20);
    lv_style_set_radius(&s->progress_bar, 3);
    lv_style_set_bg_opa(&s->progress_bar_fill, LV_OPA_COVER);
    lv_style_set_bg_color(&s->progress_bar_fill, lv_color_white());
    lv_style_set_radius(&s->progress_bar_fill, 3);
    lv_style_set_bg_opa(&s->qr_code_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s->qr_code_card, lv_color_white());
    lv_style_set_radius(&s->qr_code_card, 4);
    // Leaves a white border of 4 pixels around the code, so its dark squares do not touch the
    // black screen.
    lv_style_set_pad_all(&s->qr_code_card, 4);
    lv_style_set_align(&s->status_view_icon, LV_ALIGN_CENTER);
    // The three status parts are all centred and then shifted apart vertically: the icon 15 pixels
    // up, the header 2 down and the additional text 15 down.
    lv_style_set_translate_y(&s->status_view_icon, -15);
    lv_style_set_align(&s->status_view_header, LV_ALIGN_CENTER);
    lv_style_set_translate_y(&s->status_view_header, 2);
    lv_style_set_text_color(&s->status_view_header, lv_color_white());
    lv_style_set_align(&s->status_view_additional_text, LV_ALIGN_CENTER);
    lv_style_set_translate_y(&s->status_view_additional_text, 15);
    lv_style_set_text_color(&s->status_view_additional_text, lv_color_hex(0xAAAAAA));
}

} // namespace

extern "C" {

// The caller owns the theme and releases it with lv_theme_front_free. The back flag stays false,
// which selects the front half of each registered pair.
lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    GuiTheme* theme =
        theme_alloc(display, &lv_font_tiny_6, &lv_font_tiny5_8, &lv_font_ark_numerals_regular_10);
    front_styles_init(&theme->styles);
    theme->rules = front_rules;
    theme->card_rules = front_card_rules;
    return &theme->theme;
}

void lv_theme_front_free(lv_theme_t* theme) {
    theme_free(theme);
}

lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    GuiTheme* theme = theme_alloc(display, &lv_font_tiny5_8, &lv_font_ark_regular_10, &lv_font_ark_regular_10);
    // The small font is passed again because the style function sees only the styles, not the
    // theme that holds the fonts.
    back_styles_init(&theme->styles, &lv_font_tiny5_8);
    theme->rules = back_rules;
    theme->card_rules = back_card_rules;
    // Without this, registered modules would get their front rules on the back display.
    theme->back = true;
    return &theme->theme;
}

void lv_theme_back_free(lv_theme_t* theme) {
    theme_free(theme);
}

// Adds a pair of rule tables for both themes. They affect only objects created afterwards, so a
// module has to register before it creates its widgets. A display without rules is given as null
// with a count of 0.
void gui_themes_register_rules(
    const GuiThemeRule* front,
    size_t front_count,
    const GuiThemeRule* back,
    size_t back_count) {
    kivo_check((front || front_count == 0) && (back || back_count == 0));
    // A pair already known by its two addresses is ignored, so a module may register each time it
    // starts. This comes before the capacity check, so repeating a call still works when all 8
    // places are taken.
    for(size_t i = 0; i < theme_registered_count; i++) {
        if(theme_registered[i].front.data() == front && theme_registered[i].back.data() == back) return;
    }
    kivo_check(theme_registered_count < theme_registered_max);
    // Rules are checked once here, before the pair is stored, so a failed check never leaves a bad
    // table in the list.
    for(size_t i = 0; i < front_count; i++) kivo_check(front[i].class_p && front[i].use_count <= GUI_THEME_RULE_USES_MAX);
    for(size_t i = 0; i < back_count; i++) kivo_check(back[i].class_p && back[i].use_count <= GUI_THEME_RULE_USES_MAX);
    theme_registered[theme_registered_count++] = {{front, front_count}, {back, back_count}};
}

} // extern "C"
