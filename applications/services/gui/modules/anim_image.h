#pragma once
/* AnimImage: a frame animation (".anim") played from the file frame by frame,
 * one frame in memory whatever the length. */
#include <stdbool.h>
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_IMAGE_HEADER_SIZE 28
#define ANIM_IMAGE_MAGIC 105
#define ANIM_IMAGE_MAX_FPS 100

typedef struct AnimImage AnimImage;

typedef struct {
    uint32_t begin_idx;
    uint32_t end_idx; /* inclusive */
    bool loop;
} AnimImageRange;

typedef void (*AnimImageCompletedCallback)(AnimImage* anim_image, void* context);
/* Returns the index of the next frame at which it wants to be called. */
typedef uint32_t (*AnimImageFrameCallback)(AnimImage* anim_image, void* context);

AnimImage* anim_image_alloc(Widget* parent);
void anim_image_free(AnimImage* anim_image);
Widget* anim_image_get_base(AnimImage* anim_image);

/* Loads the file and starts looping over all frames; false (with the
 * load-error icon shown) when the file is missing or invalid. */
bool anim_image_set_source(AnimImage* anim_image, const char* file_path);
void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop, bool wait_end);
void anim_image_set_loop(AnimImage* anim_image, bool loop);
void anim_image_start(AnimImage* anim_image);
void anim_image_stop(AnimImage* anim_image);
void anim_image_rewind(AnimImage* anim_image);
uint32_t anim_image_get_frame_count(AnimImage* anim_image);
void anim_image_set_frame_callback(
    AnimImage* anim_image,
    uint32_t frame_idx,
    AnimImageFrameCallback callback,
    void* context);
void anim_image_set_completed_callback(AnimImage* anim_image, AnimImageCompletedCallback callback, void* context);

#ifdef __cplusplus
}
#endif
