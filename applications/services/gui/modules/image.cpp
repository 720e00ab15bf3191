/*
 * Wraps an LVGL image in a widget that takes the size of its picture. Allocation runs the class
 * constructor, which creates the inner image that image_set_source later fills. The widget is an
 * LVGL child of its parent, so deleting the parent deletes it too.
 */
#include "image.h"

#include "../widget_i.h"
#include "error_icon.h"

#include <kivo.h>

// LVGL object pointers are cast straight to Image, so widget must stay the first member.
struct Image {
    Widget widget;
    lv_obj_t* image;
};

namespace {

void image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    reinterpret_cast<Image*>(obj)->image = lv_image_create(obj);
}

const lv_obj_class_t image_class = {
    .base_class = &widget_class,
    .constructor_cb = image_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Image),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

Image* image_alloc(Widget* parent) {
    kivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&image_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Image*>(obj);
}

void image_free(Image* image) {
    kivo_check(image);
    lv_obj_delete(&image->widget.obj);
}

Widget* image_get_base(Image* image) {
    kivo_check(image);
    return &image->widget;
}

bool image_set_source(Image* image, const char* file_path) {
    kivo_check(image);
    kivo_check(file_path);
    lv_image_set_src(image->image, nullptr);
    lv_image_header_t header;
    // Reading the header shows whether a decoder accepts the file before it becomes the source;
    // the header's values are not used.
    if(lv_image_decoder_get_info(file_path, &header) == LV_RESULT_OK) {
        lv_image_set_src(image->image, file_path);
        return true;
    }
    lv_image_set_src(image->image, &error_icon);
    return false;
}

} // extern "C"
