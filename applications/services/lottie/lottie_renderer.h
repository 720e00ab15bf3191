#pragma once
/* The rendering engine behind the Lottie service: loads an animation from
 * its JSON text and rasterises one frame at a time into a caller's ARGB8888
 * premultiplied buffer. The board and the host each supply an
 * implementation (lottie_renderer_host.cpp on the host). All calls come from
 * the service's thread. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LottieRenderer LottieRenderer;

typedef struct {
    float width;
    float height;
    float total_frames;
    float duration; /* seconds: total_frames / frame rate */
} LottieRendererInfo;

/* Once, before any other call; false when the engine cannot run. */
bool lottie_renderer_init(void);

LottieRenderer* lottie_renderer_alloc(void);
void lottie_renderer_free(LottieRenderer* renderer);

/* Replaces the loaded animation with the one in `data` (JSON text of
 * `size` bytes, external files are never read); false leaves none loaded. */
bool lottie_renderer_load(LottieRenderer* renderer, const char* data, size_t size);
/* False when nothing is loaded. */
bool lottie_renderer_get_info(const LottieRenderer* renderer, LottieRendererInfo* info);
/* `stride` in pixels; the buffer stays the caller's. */
void lottie_renderer_set_target(
    LottieRenderer* renderer,
    uint32_t* buffer,
    uint32_t stride,
    uint32_t width,
    uint32_t height);
/* Clears the target and draws frame `frame` (0-based; past the last one
 * draws the last). Needs a loaded animation and a target. */
void lottie_renderer_draw(LottieRenderer* renderer, uint32_t frame);

#ifdef __cplusplus
}
#endif
