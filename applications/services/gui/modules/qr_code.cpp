/*
 * Wraps LVGL's QR code widget in a card that sizes itself to its content. The constructor creates
 * the code as a child, and the setters pass size and text on to it. Set the size before the data,
 * because LVGL draws the code into a buffer that lv_qrcode_set_size allocates.
 */
#include "qr_code.h"

#include "module_i.h"

#include <string.h>

struct QRCode {
    Widget widget;
    lv_obj_t* code;
};

namespace {

void qr_code_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    reinterpret_cast<QRCode*>(obj)->code = lv_qrcode_create(obj);
}

} // namespace

extern "C" {

const lv_obj_class_t qr_code_card_class = {
    .base_class = &widget_class,
    .constructor_cb = qr_code_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-qr-code-card",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(QRCode),
    .theme_inheritable = 0,
};

QRCode* qr_code_alloc(Widget* parent) {
    return gui_module_create<QRCode>(&qr_code_card_class, parent);
}

void qr_code_free(QRCode* qr_code) {
    lv_obj_delete(widget_get_obj(&gui_module_checked(qr_code)->widget));
}

Widget* qr_code_get_base(QRCode* qr_code) {
    return &gui_module_checked(qr_code)->widget;
}

void qr_code_set_size(QRCode* qr_code, int32_t size) {
    // Zero and negative sizes stop here, before LVGL allocates the buffer.
    kivo_check(size > 0);
    lv_qrcode_set_size(gui_module_checked(qr_code)->code, size);
}

void qr_code_set_data(QRCode* qr_code, const char* text) {
    gui_module_checked(qr_code);
    kivo_check(text);
    // The length leaves out the terminating zero, so the code holds just the characters of the
    // text.
    lv_result_t result = lv_qrcode_update(qr_code->code, text, static_cast<uint32_t>(strlen(text)));
    if(result != LV_RESULT_OK) kivo_crash("QR code encoding failed");
}

} // extern "C"
