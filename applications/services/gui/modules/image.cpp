/*
 * Shows one picture in an LVGL image object that is the widget's child. Setting a source resolves
 * the path's aliases, asks the decoder whether it can read the file, then hands the image either
 * that path or the built-in error icon. The path resolver is shared with other modules through
 * module_i.h. LVGL owns the objects, so deleting the widget also deletes the child.
 */
#include "image.h"

#include "../widget_i.h"
#include "error_icon.h"
#include "module_i.h"

#include <storage/storage.h>

#include <kivo.h>

struct Image {
    // Must stay first: the code casts between the LVGL object and this struct.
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

// The caller owns the returned string and frees it with kivo_string_free. Storage is opened only
// for the two alias prefixes; other paths come back as an unchanged copy.
KivoString* gui_module_resolve_file_path(const char* path) {
    kivo_check(path);
    KivoString* resolved = kivo_string_alloc_set_str(path);
    if(kivo_string_start_with_str(resolved, STORAGE_APP_DATA_PATH_PREFIX) ||
       kivo_string_start_with_str(resolved, STORAGE_APP_ASSETS_PATH_PREFIX)) {
        auto* storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
        storage_common_resolve_path(storage, resolved);
        kivo_record_close(RECORD_STORAGE);
    }
    return resolved;
}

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
    KivoString* path = gui_module_resolve_file_path(file_path);
    lv_image_set_src(image->image, nullptr);
    lv_image_header_t header;
    bool found = lv_image_decoder_get_info(kivo_string_get_cstr(path), &header) == LV_RESULT_OK;
    // LVGL keeps its own copy of a file path, so the string can be freed next. The icon is kept by
    // pointer and must outlive the image.
    lv_image_set_src(image->image, found ? static_cast<const void*>(kivo_string_get_cstr(path)) : &error_icon);
    kivo_string_free(path);
    return found;
}

} // extern "C"
