/*
 * Draws the status bar's icons as LVGL widget classes, one per kind of status. An alloc function
 * creates an object of its class under a parent, and LVGL then calls the class constructor, which
 * builds the pictures and stores them in the indicator's structure. The setters later change only
 * visibility, the picture source, the bar and the label. Most of the visible change is done with
 * the hidden flag, which also takes an object out of its parent's layout. LVGL is not thread-safe,
 * so creation and setters need the GUI lock held by the caller.
 */
#include "status_bar_indicators.h"

#include <gui.h>
#include <module_i.h>

namespace {

// Space between the battery picture's edge and the fill. If the picture is 8 by 18 pixels, as its
// file name says, the fill area is 8 - 2 - 2 = 4 wide and 18 - 3 - 2 = 13 high.
constexpr int32_t battery_pad_top = 3;
constexpr int32_t battery_pad_bottom = 2;
constexpr int32_t battery_pad_side = 2;

/* A centred picture of the card. */
lv_obj_t* indicator_image_create(lv_obj_t* parent, const char* file) {
    lv_obj_t* image = lv_image_create(parent);
    // Without a file the image stays empty until a source is set later, as the Wi-Fi indicator
    // does.
    if(file) lv_image_set_src(image, file);
    lv_obj_set_align(image, LV_ALIGN_CENTER);
    return image;
}

// LVGL layouts skip hidden objects, so hiding a whole indicator closes its gap in the column;
// hiding an inner picture affects only that indicator.
void indicator_set_hidden(lv_obj_t* obj, bool hidden) {
    if(hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void indicator_base_init(lv_obj_t* obj) {
    // LVGL objects are scrollable by default; an icon has to stay still even if its content is
    // larger than its box.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// Defines one widget class. LVGL allocates instance_size bytes per object, so type_name must be
// the structure the constructor casts to, or its writes would run past the object. Width follows
// the parent and height follows the content.
#define INDICATOR_CLASS(var, ctor, type_name, text)                                                  \
    extern "C" const lv_obj_class_t var = {                                                        \
        .base_class = &widget_class,                                                               \
        .constructor_cb = ctor,                                                                    \
        .destructor_cb = nullptr,                                                                  \
        .event_cb = nullptr,                                                                       \
        .user_data = nullptr,                                                                      \
        .name = text,                                                                              \
        .width_def = LV_PCT(100),                                                                  \
        .height_def = LV_SIZE_CONTENT,                                                             \
        .editable = 0,                                                                             \
        .group_def = 0,                                                                            \
        .instance_size = sizeof(type_name),                                                        \
        .theme_inheritable = 0,                                                                    \
    };

} // namespace

// In this and the other indicator structures the Widget must stay first: the constructors cast the
// LVGL object pointer directly to the structure.
struct BleStatusIndicator {
    Widget widget;
    lv_obj_t* image;
};

struct WifiStatusIndicator {
    Widget widget;
    lv_obj_t* image;
    // The state last shown, kept to skip repeated updates.
    uint8_t state;
};

struct AudioStatusIndicator {
    Widget widget;
    lv_obj_t* sound_on;
    lv_obj_t* sound_off;
};

struct UsbStatusIndicator {
    Widget widget;
    lv_obj_t* image;
};

// The outline and the label are stacked in the widget, the bar sits inside the outline, and the
// charging and error pictures sit on the bar.
struct BatteryStatusIndicator {
    Widget widget;
    lv_obj_t* outline;
    lv_obj_t* bar;
    lv_obj_t* charging;
    lv_obj_t* error;
    lv_obj_t* label;
};

namespace {

void ble_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    indicator_base_init(obj);
    reinterpret_cast<BleStatusIndicator*>(obj)->image = indicator_image_create(obj, STATUS_BAR_IMAGES "ble_6x8.bin");
}

void wifi_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    indicator_base_init(obj);
    auto* indicator = reinterpret_cast<WifiStatusIndicator*>(obj);
    indicator->image = indicator_image_create(obj, nullptr);
    indicator->state = WifiStatusIndicatorStateUnknown;
    // Hidden must go together with the Unknown state set above: the setter returns early on an
    // equal state, so a visible start would stay visible when Unknown is set.
    indicator_set_hidden(obj, true);
}

// Both pictures are centred on the same spot and start visible; the first call of
// audio_status_indicator_set_volume leaves one of them showing, so the bar makes it right after
// creation.
void audio_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    indicator_base_init(obj);
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(obj);
    indicator->sound_on = indicator_image_create(obj, STATUS_BAR_IMAGES "sound_on_8x8.bin");
    indicator->sound_off = indicator_image_create(obj, STATUS_BAR_IMAGES "sound_off_8x8.bin");
}

// Starts visible; the bar sets the connection state right after creating it.
void usb_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    indicator_base_init(obj);
    reinterpret_cast<UsbStatusIndicator*>(obj)->image = indicator_image_create(obj, STATUS_BAR_IMAGES "usb_8x12.bin");
}

void battery_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    indicator_base_init(obj);
    auto* indicator = reinterpret_cast<BatteryStatusIndicator*>(obj);
    // Stacks the picture and the number from the top, centred across the strip.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    indicator->outline = lv_image_create(obj);
    lv_image_set_src(indicator->outline, STATUS_BAR_IMAGES "battery_8x18.bin");
    lv_obj_set_size(indicator->outline, LV_SIZE_CONTENT, LV_SIZE_CONTENT);

    // The filled part grows inside the outline: the bar's own padding keeps it off the frame.
    indicator->bar = lv_bar_create(indicator->outline);
    // Takes the size from the picture's source, which is known before any layout has run. The
    // source must therefore be set first.
    lv_obj_set_size(
        indicator->bar, lv_image_get_src_width(indicator->outline), lv_image_get_src_height(indicator->outline));
    lv_obj_set_align(indicator->bar, LV_ALIGN_CENTER);
    // Matches the percentage that battery_status_indicator_set_charge_amount passes in unscaled.
    lv_bar_set_range(indicator->bar, 0, 100);
    // The bar covers the outline picture, so its background has to be transparent for the frame to
    // show through.
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(indicator->bar, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(indicator->bar, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_top(indicator->bar, battery_pad_top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(indicator->bar, battery_pad_bottom, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->bar, battery_pad_side, LV_PART_MAIN);
    lv_obj_set_style_pad_right(indicator->bar, battery_pad_side, LV_PART_MAIN);
    // Only the filled part is painted, in solid white with square corners. The error state later
    // switches this opacity.
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(indicator->bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_radius(indicator->bar, 0, LV_PART_INDICATOR);

    // As children of the bar, both pictures are drawn over the fill.
    indicator->charging = indicator_image_create(indicator->bar, STATUS_BAR_IMAGES "battery_charging_4x7.bin");
    indicator->error = indicator_image_create(indicator->bar, STATUS_BAR_IMAGES "battery_error_2x9.bin");
    indicator_set_hidden(indicator->charging, true);
    indicator_set_hidden(indicator->error, true);

    indicator->label = lv_label_create(obj);
    // Three digits of the theme's small font are wider than the strip: "100"
    // fits in the 4x5 font (11 pixels and the padding).
    lv_obj_set_style_text_font(indicator->label, gui_font_to_lvgl(GuiFontBf4x5), LV_PART_MAIN);
    lv_obj_set_style_text_color(indicator->label, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_margin_top(indicator->label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->label, 1, LV_PART_MAIN);
    lv_label_set_text(indicator->label, "0");
}

INDICATOR_CLASS(ble_status_indicator_class, ble_constructor, BleStatusIndicator, "widget-ble-state-indicator")
INDICATOR_CLASS(wifi_status_indicator_class, wifi_constructor, WifiStatusIndicator, "widget-wifi-state-indicator")
INDICATOR_CLASS(audio_status_indicator_class, audio_constructor, AudioStatusIndicator, "widget-audio-state-indicator")
INDICATOR_CLASS(usb_status_indicator_class, usb_constructor, UsbStatusIndicator, "widget-usb-state-indicator")
INDICATOR_CLASS(
    battery_status_indicator_class,
    battery_constructor,
    BatteryStatusIndicator,
    "widget-battery-state-indicator")

const char* const wifi_state_images[WifiStatusIndicatorStateMax] = {
    nullptr,
    STATUS_BAR_IMAGES "wifi_disconnected_8x8.bin",
    STATUS_BAR_IMAGES "wifi_connecting_8x8.bin",
    STATUS_BAR_IMAGES "wifi_8x8.bin",
};

} // namespace

extern "C" {

BleStatusIndicator* ble_status_indicator_alloc(Widget* parent) {
    // The object belongs to its parent in LVGL's tree and is deleted with it; the same holds for
    // the other alloc functions.
    return gui_module_create<BleStatusIndicator>(&ble_status_indicator_class, parent);
}

Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator) {
    return &gui_module_checked(indicator)->widget;
}

WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent) {
    return gui_module_create<WifiStatusIndicator>(&wifi_status_indicator_class, parent);
}

Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator) {
    return &gui_module_checked(indicator)->widget;
}

void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state) {
    gui_module_checked(indicator);
    // Checked before the state is used as an index into wifi_state_images.
    kivo_check(state < WifiStatusIndicatorStateMax);
    if(indicator->state == state) return;
    // Unknown has no picture (its table entry is null), so the old source stays and the widget is
    // hidden instead. For other states the new picture is set before the widget is shown.
    if(state != WifiStatusIndicatorStateUnknown) lv_image_set_src(indicator->image, wifi_state_images[state]);
    indicator_set_hidden(widget_get_obj(&indicator->widget), state == WifiStatusIndicatorStateUnknown);
    indicator->state = state;
}

AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent) {
    return gui_module_create<AudioStatusIndicator>(&audio_status_indicator_class, parent);
}

Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator) {
    return &gui_module_checked(indicator)->widget;
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    gui_module_checked(indicator);
    // The two conditions are exact opposites, so one picture shows at a time: 0.3 shows sound on,
    // 0 shows sound off. A NaN compares false and also shows sound off.
    indicator_set_hidden(indicator->sound_on, !(volume > 0.0f));
    indicator_set_hidden(indicator->sound_off, volume > 0.0f);
}

UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent) {
    return gui_module_create<UsbStatusIndicator>(&usb_status_indicator_class, parent);
}

Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator) {
    return &gui_module_checked(indicator)->widget;
}

void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool is_connected) {
    // Hides the whole widget and not just its picture, so an unplugged USB takes no room in the
    // column.
    indicator_set_hidden(widget_get_obj(&gui_module_checked(indicator)->widget), !is_connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent) {
    return gui_module_create<BatteryStatusIndicator>(&battery_status_indicator_class, parent);
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    return &gui_module_checked(indicator)->widget;
}

void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t charge) {
    gui_module_checked(indicator);
    // A percentage above 100 stops the program here and is not clamped, so callers must keep to
    // the range.
    kivo_check(charge <= 100);
    // Bar and label change together without animation: 57 fills 57% of the padded height and
    // prints "57".
    lv_bar_set_value(indicator->bar, charge, LV_ANIM_OFF);
    lv_label_set_text_fmt(indicator->label, "%u", static_cast<unsigned>(charge));
}

void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool is_charging) {
    // Touches only the charging picture; the fill and the error picture keep their state.
    indicator_set_hidden(gui_module_checked(indicator)->charging, !is_charging);
}

void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool is_error) {
    gui_module_checked(indicator);
    // The bar keeps its value while the error hides the fill, so clearing the error brings back
    // the last charge set, including one set in the meantime.
    indicator_set_hidden(indicator->error, !is_error);
    // The error picture stands alone in the outline.
    lv_obj_set_style_bg_opa(indicator->bar, is_error ? LV_OPA_TRANSP : LV_OPA_COVER, LV_PART_INDICATOR);
}

} // extern "C"
