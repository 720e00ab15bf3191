/* The host's Lottie renderer: librlottie. Each renderer holds one parsed
 * animation; frames are drawn synchronously on the calling (service) thread. */
#include "lottie_renderer.h"

#include <rlottie.h>

#include <cstring>
#include <memory>
#include <string>

struct LottieRenderer {
    std::unique_ptr<rlottie::Animation> animation;
    uint32_t* buffer = nullptr;
    uint32_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

extern "C" {

bool lottie_renderer_init(void) {
    // Every task parses its own text; nothing is shared between loads.
    rlottie::configureModelCacheSize(0);
    return true;
}

LottieRenderer* lottie_renderer_alloc(void) {
    return new LottieRenderer();
}

void lottie_renderer_free(LottieRenderer* renderer) {
    delete renderer;
}

bool lottie_renderer_load(LottieRenderer* renderer, const char* data, size_t size) {
    renderer->animation.reset();
    // No key (nothing cached) and no resource folder: external image files
    // named by the JSON are never looked up relative to anything.
    renderer->animation = rlottie::Animation::loadFromData(std::string(data, size), std::string(), std::string(), false);
    return renderer->animation != nullptr;
}

bool lottie_renderer_get_info(const LottieRenderer* renderer, LottieRendererInfo* info) {
    if(!renderer->animation) return false;
    size_t width = 0;
    size_t height = 0;
    renderer->animation->size(width, height);
    info->width = static_cast<float>(width);
    info->height = static_cast<float>(height);
    info->total_frames = static_cast<float>(renderer->animation->totalFrame());
    // The whole play time of all frames (rlottie's own duration() leaves out
    // the last frame, which makes a single-frame file last no time at all).
    info->duration = static_cast<float>(static_cast<double>(renderer->animation->totalFrame()) /
                                        renderer->animation->frameRate());
    return true;
}

void lottie_renderer_set_target(LottieRenderer* renderer, uint32_t* buffer, uint32_t stride, uint32_t width, uint32_t height) {
    renderer->buffer = buffer;
    renderer->stride = stride;
    renderer->width = width;
    renderer->height = height;
}

void lottie_renderer_draw(LottieRenderer* renderer, uint32_t frame) {
    if(!renderer->animation || !renderer->buffer) return;
    for(uint32_t y = 0; y < renderer->height; y++) {
        memset(renderer->buffer + static_cast<size_t>(y) * renderer->stride, 0, renderer->width * sizeof(uint32_t));
    }
    size_t total = renderer->animation->totalFrame();
    size_t last = total > 0 ? total - 1 : 0;
    rlottie::Surface surface(renderer->buffer, renderer->width, renderer->height, renderer->stride * sizeof(uint32_t));
    renderer->animation->renderSync(frame > last ? last : frame, surface, true);
}

} // extern "C"
