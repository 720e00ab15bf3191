/*
 * Builds the pairing card as a tree of widgets inside one box and later changes its logo, manual
 * code and QR code. The box is the parent of the rest, so releasing it releases the whole card.
 * The caller supplies the logo path and the two codes after allocation.
 */
#include "matter_code_view.h"

#include <image.h>
#include <kivo.h>
#include <lvgl_fonts.h>
#include <qr_code.h>
#include <widget_i.h>

#include <string.h>

#define MATTER_CODE_VIEW_QR_SIZE 50

struct MatterCodeView {
    Widget* box;
    Image* logo;
    lv_obj_t* word;
    lv_obj_t* title;
    lv_obj_t* manual_code;
    QRCode* qr;
};

namespace {

// A null font leaves the label with the font it inherits from its parents.
lv_obj_t* matter_code_view_label(lv_obj_t* parent, const char* text, uint32_t color, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_color(label, lv_color_hex(color), LV_PART_MAIN);
    if(font) lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
    return label;
}

} // namespace

extern "C" {

MatterCodeView* matter_code_view_alloc(Widget* parent) {
    kivo_check(parent);
    auto* view = static_cast<MatterCodeView*>(kivo_malloc(sizeof(MatterCodeView)));
    view->box = widget_alloc(parent);
    lv_obj_t* box = widget_get_obj(view->box);
    lv_obj_remove_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(box, lv_pct(100), lv_pct(100));
    lv_obj_set_style_bg_color(box, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_radius(box, 4, LV_PART_MAIN);
    lv_obj_set_style_pad_all(box, 6, LV_PART_MAIN);
    view->logo = image_alloc(view->box);
    widget_set_align(image_get_base(view->logo), AlignTopLeft);
    view->word = matter_code_view_label(box, "matter", 0x000000, &lv_font_ark_regular_12);
    // 19 pixels from the left keeps the word clear of the logo in the same corner.
    lv_obj_align(view->word, LV_ALIGN_TOP_LEFT, 19, 0);
    view->title = matter_code_view_label(box, "Manual code", 0x444444, nullptr);
    // Raised 11 pixels to stand above the manual code, which sits on the bottom edge of the padded
    // area.
    lv_obj_align(view->title, LV_ALIGN_BOTTOM_LEFT, 0, -11);
    view->manual_code = matter_code_view_label(box, "", 0x000000, &lv_font_ark_numerals_condensed_10);
    lv_obj_align(view->manual_code, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    view->qr = qr_code_alloc(view->box);
    qr_code_set_size(view->qr, MATTER_CODE_VIEW_QR_SIZE);
    widget_set_align(qr_code_get_base(view->qr), AlignRightMid);
    // Hidden until matter_code_view_set_codes gets a payload, so no blank code shows before that.
    widget_set_visible(qr_code_get_base(view->qr), false);
    return view;
}

void matter_code_view_free(MatterCodeView* view) {
    kivo_check(view);
    // The children go with the box; only the struct itself is left to free.
    widget_free(view->box);
    kivo_free(view);
}

Widget* matter_code_view_get_base(MatterCodeView* view) {
    kivo_check(view);
    return view->box;
}

void matter_code_view_set_logo_path(MatterCodeView* view, const char* path) {
    kivo_check(view && path);
    image_set_source(view->logo, path);
}

void matter_code_view_set_codes(MatterCodeView* view, const char* qr_payload, const char* manual_code) {
    kivo_check(view && qr_payload && manual_code);
    lv_label_set_text(view->manual_code, manual_code);
    // A window the co-processor did not confirm leaves the codes empty: no QR code then.
    bool has_payload = strlen(qr_payload) > 0;
    // With an empty payload the QR object keeps its former data, and hiding it below keeps a stale
    // code off the screen.
    if(has_payload) qr_code_set_data(view->qr, qr_payload);
    widget_set_visible(qr_code_get_base(view->qr), has_payload);
}

} // extern "C"
