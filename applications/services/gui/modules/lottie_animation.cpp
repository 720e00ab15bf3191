#include "lottie_animation.h"

#include "../widget_i.h"

#include <kivo.h>
#include <lottie.h>

#include <string.h>

/* Frames that cannot have the toolkit's lock within this time are dropped:
 * the next one comes soon, and a waiting frame would hold up the service. */
#define LOTTIE_ANIMATION_LOCK_TIMEOUT_MS 16

struct LottieAnimation {
    Widget widget;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    LottieServiceTask* lottie_task;
};

namespace {

/* On the service's thread. */
bool lottie_animation_frame_callback(const void* canvas_buf, void* context) {
    auto* anim = static_cast<LottieAnimation*>(context);
    if(lv_lock_timeout(LOTTIE_ANIMATION_LOCK_TIMEOUT_MS) != LV_RESULT_OK) return false;
    memcpy(anim->canvas_buf, canvas_buf, anim->canvas_buf_size);
    lv_obj_invalidate(&anim->widget.obj);
    lv_unlock();
    return true;
}

void lottie_animation_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* anim = reinterpret_cast<LottieAnimation*>(obj);
    auto* service = static_cast<LottieService*>(kivo_record_open(RECORD_LOTTIE));
    anim->canvas = lv_canvas_create(obj);
    anim->lottie_task = lottie_service_task_alloc(service, lottie_animation_frame_callback, anim);
}

void lottie_animation_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* anim = reinterpret_cast<LottieAnimation*>(obj);
    // Once freed, the task calls back no more: the buffer can go.
    lottie_service_task_free(anim->lottie_task);
    kivo_record_close(RECORD_LOTTIE);
    kivo_free(anim->canvas_buf);
}

const lv_obj_class_t lottie_animation_class = {
    .base_class = &widget_class,
    .constructor_cb = lottie_animation_constructor,
    .destructor_cb = lottie_animation_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-lottie",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(LottieAnimation),
    .theme_inheritable = 0,
};

} // namespace

extern "C" {

LottieAnimation* lottie_animation_alloc(Widget* parent) {
    kivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&lottie_animation_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<LottieAnimation*>(obj);
}

void lottie_animation_free(LottieAnimation* anim) {
    kivo_check(anim);
    lv_obj_delete(&anim->widget.obj);
}

Widget* lottie_animation_get_base(LottieAnimation* anim) {
    kivo_check(anim);
    return &anim->widget;
}

bool lottie_animation_set_source(LottieAnimation* anim, const char* path) {
    kivo_check(anim);
    kivo_check(path);
    // Callers hold the toolkit's lock already (it is recursive); holding it
    // here too keeps the buffer and its size from changing under a frame.
    lv_lock();
    LottieServiceTaskInfo info;
    bool ok = lottie_service_task_set_source(anim->lottie_task, path) &&
              lottie_service_task_get_info(anim->lottie_task, &info);
    if(ok) {
        if(info.canvas_buf_size != anim->canvas_buf_size) {
            kivo_free(anim->canvas_buf);
            anim->canvas_buf = static_cast<uint8_t*>(kivo_malloc(info.canvas_buf_size));
            anim->canvas_buf_size = info.canvas_buf_size;
        }
        lv_canvas_set_buffer(anim->canvas, anim->canvas_buf, info.canvas_width, info.canvas_height, LV_COLOR_FORMAT_ARGB8888);
        lv_canvas_get_draw_buf(anim->canvas)->header.flags |= LV_IMAGE_FLAGS_PREMULTIPLIED;
        ok = lottie_service_task_start(anim->lottie_task);
    }
    lv_unlock();
    return ok;
}

bool lottie_animation_override_slot(LottieAnimation* anim, const char* slot_json) {
    kivo_check(anim);
    kivo_check(slot_json);
    return lottie_service_task_override_slot(anim->lottie_task, slot_json);
}

} // extern "C"
