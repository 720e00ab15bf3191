/*
 * Shows the front display's frame buffer as an LVGL image without copying it. The constructor
 * wraps the buffer in an image descriptor and registers for the front display's refresh event; the
 * handler then invalidates the image, because LVGL cannot tell that the pixels under an unchanged
 * source are new. The destructor ends the registration.
 */
#include "display_mirror.h"

#include "../gui.h"
#include "module_i.h"

struct DisplayMirror {
    Widget widget;
    lv_obj_t* image;
    // Kept in the object because lv_image_set_src stores only the pointer for a descriptor; a
    // local one would be gone by the first draw.
    lv_image_dsc_t frame;
    lv_display_t* front;
    uint32_t refreshes;
};

namespace {

constexpr uint32_t display_mirror_front_width = 72;
constexpr uint32_t display_mirror_front_height = 16;
// Three bytes per RGB888 pixel without row padding: 72 * 3 = 216 bytes a row, 216 * 16 = 3456 for
// the frame. This must match the layout of the front buffer.
constexpr uint32_t display_mirror_front_stride = display_mirror_front_width * 3;
constexpr uint32_t display_mirror_scale = 2;
/* Half the front display's frame rate is enough for a preview. */
constexpr uint32_t display_mirror_refreshes_per_redraw = 2;

// The first refresh raises the count to 1 and returns; the second reaches 2, resets it and
// invalidates. Nothing is drawn here, only marked for the next redraw.
void display_mirror_front_refreshed(lv_event_t* e) {
    auto* mirror = static_cast<DisplayMirror*>(lv_event_get_user_data(e));
    if(++mirror->refreshes < display_mirror_refreshes_per_redraw) return;
    mirror->refreshes = 0;
    lv_obj_invalidate(mirror->image);
}

void display_mirror_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    Gui* gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    // The front frame buffer is read where the toolkit renders it, on this same thread.
    mirror->frame.header.magic = LV_IMAGE_HEADER_MAGIC;
    mirror->frame.header.cf = LV_COLOR_FORMAT_RGB888;
    mirror->frame.header.w = display_mirror_front_width;
    mirror->frame.header.h = display_mirror_front_height;
    mirror->frame.header.stride = display_mirror_front_stride;
    mirror->frame.data_size = display_mirror_front_stride * display_mirror_front_height;
    // This pointer and the display's are used long after the record is closed below, so both must
    // outlive the mirror.
    mirror->frame.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    mirror->front = gui_display_get_lv_display(gui, GuiDisplayIdFront);
    kivo_record_close(RECORD_GUI);

    mirror->image = lv_image_create(obj);
    lv_image_set_src(mirror->image, &mirror->frame);
    // Stretching fits the picture to the object's size, so the size set below does the scaling.
    // Without antialiasing each source pixel becomes a sharp 2x2 block.
    lv_image_set_inner_align(mirror->image, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(mirror->image, false);
    lv_obj_set_size(
        mirror->image,
        display_mirror_front_width * display_mirror_scale,
        display_mirror_front_height * display_mirror_scale);
    lv_obj_center(mirror->image);
    lv_display_add_event_cb(mirror->front, display_mirror_front_refreshed, LV_EVENT_REFR_READY, mirror);
}

void display_mirror_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    // The front display lives on after the mirror and would call the handler with a dead pointer.
    // Matching on the user data leaves the registrations of other mirrors in place.
    lv_display_remove_event_cb_with_user_data(mirror->front, display_mirror_front_refreshed, mirror);
}

const lv_obj_class_t display_mirror_class = {
    .base_class = &widget_class,
    .constructor_cb = display_mirror_constructor,
    .destructor_cb = display_mirror_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-display-mirror",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(DisplayMirror),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

DisplayMirror* display_mirror_alloc(Widget* parent) {
    return gui_module_create<DisplayMirror>(&display_mirror_class, parent);
}

void display_mirror_free(DisplayMirror* mirror) {
    lv_obj_delete(widget_get_obj(&gui_module_checked(mirror)->widget));
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    return &gui_module_checked(mirror)->widget;
}

} // extern "C"
