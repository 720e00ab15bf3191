/*
 * Builds and updates the objects the Wi-Fi scenes show, in a front and a back variant where both
 * displays need one. Small helpers make transparent boxes, labels and pictures, and the alloc
 * functions put these together under one root object. A view keeps pointers only to the parts that
 * change later, which the set functions fill in; until then they are empty. Freeing a view deletes
 * its root, and with it everything inside, so no child may be used afterwards.
 */
#include "wifi_views.h"

#include <image.h>
#include <kivo.h>
#include <qr_code.h>
#include <settings_help.h>
#include <widget_i.h>

struct WifiStateView {
    lv_obj_t* root;
    Image* picture;
    lv_obj_t* state;
    lv_obj_t* ssid;
    // Remembered because later updates choose the picture and the text colour by display.
    bool front;
};

struct WifiInfoView {
    lv_obj_t* root;
    // The one label that changes after creation; the rest of the view is reached only through
    // root.
    lv_obj_t* value;
};

struct WifiNotConnectedView {
    lv_obj_t* root;
};

namespace {

// Takes away the scrolling, background, border and padding an LVGL object can get from its theme,
// so that only the children take up room. Children are packed from the start and centred across;
// callers set another alignment where they need it.
lv_obj_t* wifi_view_box(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_remove_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_bg_opa(box, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_border_width(box, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_all(box, 0, LV_PART_MAIN);
    lv_obj_set_flex_flow(box, flow);
    lv_obj_set_flex_align(box, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    return box;
}

// The color is 0xRRGGBB. LVGL copies the text, so the caller's string need not outlive the call.
lv_obj_t* wifi_view_label(lv_obj_t* parent, const char* text, uint32_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_hex(color), LV_PART_MAIN);
    return label;
}

Widget* wifi_view_widget(lv_obj_t* obj) {
    return reinterpret_cast<Widget*>(obj);
}

/* The layout objects are plain toolkit objects; pictures need a Widget parent. */
Widget* wifi_view_holder(lv_obj_t* parent) {
    Widget* holder = widget_alloc(wifi_view_widget(parent));
    // The holder shrinks to its picture and stays transparent, so it adds nothing visible to the
    // layout around it.
    widget_set_size_content(holder);
    lv_obj_set_style_bg_opa(widget_get_obj(holder), LV_OPA_TRANSP, LV_PART_MAIN);
    return holder;
}

Image* wifi_view_picture(lv_obj_t* parent, const char* path) {
    Image* image = image_alloc(wifi_view_holder(parent));
    // With a null path the picture has no source yet, as in the state view, where
    // wifi_state_view_set_state chooses it.
    if(path) image_set_source(image, path);
    return image;
}

// Both variants have the same children in the same order: the picture, a column with state and
// name, and the ">" mark. The picture and both texts start empty, so wifi_state_view_set_state has
// to follow.
WifiStateView* wifi_state_view_alloc(Widget* parent, bool front) {
    kivo_check(parent);
    auto* view = static_cast<WifiStateView*>(kivo_malloc(sizeof(WifiStateView)));
    view->front = front;
    lv_obj_t* root = wifi_view_box(widget_get_obj(parent), LV_FLEX_FLOW_ROW);
    view->root = root;
    if(front) {
        lv_obj_set_size(root, lv_pct(100), lv_pct(100));
        lv_obj_set_style_pad_column(root, 2, LV_PART_MAIN);
        lv_obj_set_style_pad_hor(root, 1, LV_PART_MAIN);
    } else {
        // Overrides the transparent box from wifi_view_box: on the back the view is a white card
        // as high as its content, which is why its text is black.
        lv_obj_set_size(root, lv_pct(100), LV_SIZE_CONTENT);
        lv_obj_set_style_bg_color(root, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(root, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_radius(root, 5, LV_PART_MAIN);
        lv_obj_set_style_border_width(root, 1, LV_PART_MAIN);
        lv_obj_set_style_border_color(root, lv_color_white(), LV_PART_MAIN);
        lv_obj_set_style_pad_all(root, 5, LV_PART_MAIN);
        lv_obj_set_style_pad_column(root, 6, LV_PART_MAIN);
        lv_obj_set_style_margin_hor(root, 4, LV_PART_MAIN);
    }
    view->picture = wifi_view_picture(root, nullptr);
    if(!front) {
        // The white pictures in black on the white box.
        lv_obj_t* picture = lv_obj_get_child(widget_get_obj(image_get_base(view->picture)), 0);
        // The colour has to be set on the object that draws the image, taken here to be the first
        // child of the picture's base. Full opacity replaces the picture's own colour instead of
        // tinting it.
        lv_obj_set_style_image_recolor(picture, lv_color_black(), LV_PART_MAIN);
        lv_obj_set_style_image_recolor_opa(picture, LV_OPA_COVER, LV_PART_MAIN);
    }
    lv_obj_t* column = wifi_view_box(root, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    // The column takes the width left between the picture and the ">" mark, which also pushes the
    // mark to the right edge.
    lv_obj_set_flex_grow(column, 1);
    lv_obj_set_height(column, LV_SIZE_CONTENT);
    uint32_t text_color = front ? 0xFFFFFF : 0x000000;
    view->state = wifi_view_label(column, "", text_color);
    view->ssid = wifi_view_label(column, "", text_color);
    lv_obj_set_width(view->ssid, lv_pct(100));
    // Long names scroll round. This depends on the width set above, since a label sized to its
    // content would grow instead of scrolling.
    lv_label_set_long_mode(view->ssid, LV_LABEL_LONG_SCROLL_CIRCULAR);
    wifi_view_label(root, ">", text_color);
    return view;
}

// The two layouts share only the caption and view->value, so the front one is finished and
// returned first, and the rest builds the back one.
WifiInfoView* wifi_info_view_alloc(Widget* parent, bool front) {
    kivo_check(parent);
    auto* view = static_cast<WifiInfoView*>(kivo_malloc(sizeof(WifiInfoView)));
    if(front) {
        view->root = wifi_view_box(widget_get_obj(parent), LV_FLEX_FLOW_ROW);
        lv_obj_set_size(view->root, lv_pct(100), lv_pct(100));
        lv_obj_t* column = wifi_view_box(view->root, LV_FLEX_FLOW_COLUMN);
        // Takes the remaining width, so the arrow ends up at the right edge.
        lv_obj_set_flex_grow(column, 1);
        lv_obj_set_height(column, LV_SIZE_CONTENT);
        wifi_view_label(column, "IP address ", 0xFFFFFF);
        view->value = wifi_view_label(column, "", 0xFFFFFF);
        Image* arrow = wifi_view_picture(view->root, WIFI_SETTINGS_ASSETS "/images/back_arrow_5x5.bin");
        widget_set_padding(image_get_base(arrow), 2, 2, 2, 2);
        return view;
    }
    view->root = wifi_view_box(widget_get_obj(parent), LV_FLEX_FLOW_COLUMN);
    lv_obj_set_size(view->root, lv_pct(100), lv_pct(100));
    lv_obj_set_style_pad_all(view->root, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_row(view->root, 8, LV_PART_MAIN);
    lv_obj_set_flex_align(view->root, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_t* row = wifi_view_box(view->root, LV_FLEX_FLOW_ROW);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    wifi_view_label(row, "IP address ", 0xFFFFFF);
    view->value = wifi_view_label(row, "", 0x888888);
    // Only looks like a button and has no handler of its own; going back is done by info_event
    // when Ok arrives.
    lv_obj_t* button = wifi_view_box(view->root, LV_FLEX_FLOW_ROW);
    lv_obj_set_size(button, LV_SIZE_CONTENT, 15);
    lv_obj_set_style_bg_color(button, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(button, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_radius(button, 4, LV_PART_MAIN);
    lv_obj_set_style_border_width(button, 1, LV_PART_MAIN);
    lv_obj_set_style_border_color(button, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_pad_all(button, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_column(button, 4, LV_PART_MAIN);
    wifi_view_label(button, "\xE2\x96\xB6", 0x000000); // "▶"
    wifi_view_label(button, "Back", 0x000000);
    return view;
}

} // namespace

extern "C" {

WifiStateView* wifi_state_view_front_alloc(Widget* parent) {
    return wifi_state_view_alloc(parent, true);
}

WifiStateView* wifi_state_view_back_alloc(Widget* parent) {
    return wifi_state_view_alloc(parent, false);
}

void wifi_state_view_free(WifiStateView* view) {
    kivo_check(view);
    // LVGL deletes the picture and labels along with the root, so only the struct is left to free.
    lv_obj_delete(view->root);
    kivo_free(view);
}

void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid) {
    kivo_check(view);
    lv_label_set_text(view->state, connected ? "Connected" : "Offline");
    if(view->front) {
        // The state is coloured on the front only; on the back the text stays black on its white
        // card.
        lv_obj_set_style_text_color(view->state, lv_color_hex(connected ? 0x00B8D9 : 0xED0018), LV_PART_MAIN);
        image_set_source(
            view->picture,
            connected ? WIFI_SETTINGS_ASSETS "/images/wifi_front_ok_8x8.bin" :
                        WIFI_SETTINGS_ASSETS "/images/wifi_front_error_8x8.bin");
    } else {
        image_set_source(
            view->picture,
            connected ? WIFI_SETTINGS_ASSETS "/images/wifi_back_ok_12x12.bin" :
                        WIFI_SETTINGS_ASSETS "/images/wifi_back_error_12x12.bin");
    }
    // A null name keeps the one already shown. The "%s" makes sure a name with a percent sign,
    // such as "50%d", is shown as it is and not read as a format.
    if(ssid) lv_label_set_text_fmt(view->ssid, "%s", ssid);
}

WifiInfoView* wifi_info_view_front_alloc(Widget* parent) {
    return wifi_info_view_alloc(parent, true);
}

WifiInfoView* wifi_info_view_back_alloc(Widget* parent) {
    return wifi_info_view_alloc(parent, false);
}

void wifi_info_view_free(WifiInfoView* view) {
    kivo_check(view);
    lv_obj_delete(view->root);
    kivo_free(view);
}

// The text must not be null even when connected is false, although it is then not shown.
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* text) {
    kivo_check(view && text);
    if(connected) {
        lv_label_set_text_fmt(view->value, "%s", text);
    } else {
        lv_label_set_text(view->value, "none");
    }
}

WifiNotConnectedView* wifi_not_connected_view_back_alloc(Widget* parent) {
    kivo_check(parent);
    auto* view = static_cast<WifiNotConnectedView*>(kivo_malloc(sizeof(WifiNotConnectedView)));
    // The root is a Widget because qr_code_alloc needs one as parent.
    Widget* root = widget_alloc(parent);
    view->root = widget_get_obj(root);
    lv_obj_remove_flag(view->root, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(view->root, lv_pct(100), lv_pct(100));
    lv_obj_set_style_bg_color(view->root, lv_color_black(), LV_PART_MAIN);
    // Opaque, so that what lies below in the other layers does not show through.
    lv_obj_set_style_bg_opa(view->root, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_pad_all(view->root, 4, LV_PART_MAIN);
    lv_obj_set_flex_flow(view->root, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(view->root, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_t* column = wifi_view_box(view->root, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_ver(column, 6, LV_PART_MAIN);
    lv_obj_set_style_pad_row(column, 9, LV_PART_MAIN);
    // The text column takes the width the QR code leaves free.
    lv_obj_set_flex_grow(column, 1);
    lv_obj_set_height(column, lv_pct(100));
    wifi_view_picture(column, WIFI_SETTINGS_ASSETS "/images/wifi_back_12x12.bin");
    lv_obj_t* text = wifi_view_label(column, "Connect to  Wi-Fi via PC or VORN App", 0xFFFFFF);
    lv_obj_set_width(text, lv_pct(100));
    // Wraps within the column's width set above, which keeps the text from running under the code.
    lv_label_set_long_mode(text, LV_LABEL_LONG_WRAP);
    QRCode* code = qr_code_alloc(root);
    qr_code_set_size(code, 66);
    qr_code_set_data(code, SETTINGS_HELP_WIFI_URL);
    lv_obj_t* card = widget_get_obj(qr_code_get_base(code));
    // A white card with padding gives the code the light margin that scanners need, which the
    // black background would not provide.
    lv_obj_set_style_bg_color(card, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(card, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_radius(card, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_all(card, 3, LV_PART_MAIN);
    return view;
}

void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    kivo_check(view);
    lv_obj_delete(view->root);
    kivo_free(view);
}

} // extern "C"
