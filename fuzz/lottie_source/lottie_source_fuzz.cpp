/* Lottie files come from the card and from uploads, slot texts from callers:
 * any text is loaded the way the service loads a file, and either refused or
 * drawn at its first and last frame (with slot values applied when the input
 * holds a NUL byte: the file before it, the slot text after). */
#include <fuzz_boot.h>
#include <lottie_i.h>
#include <lottie_source.h>

#include <kivo.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
    fuzz_boot_runtime();
    kivo_log_set_level(KivoLogLevelNone);
    if(!lottie_renderer_init()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = memchr(data, 0, size);
    size_t file_size = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    LottieServiceTask task = {};
    task.renderer = lottie_renderer_alloc();
    if(lottie_task_load_source(&task, text, file_size, "fuzz")) {
        if(task.info.canvas_buf_size > LOTTIE_CANVAS_MAX_SIZE || task.info.canvas_width < 1 ||
           task.info.canvas_height < 1 || !(task.fps > 0.0f && task.fps <= 1000.0f) || task.max_frame < 0.0f ||
           !(task.max_frame < LOTTIE_MAX_FRAMES)) {
            abort();
        }
        lottie_renderer_draw(task.renderer, 0);
        lottie_renderer_draw(task.renderer, static_cast<uint32_t>(task.max_frame));
        if(nul) {
            std::string slot(text + file_size + 1, size - file_size - 1);
            LottieSourceText patched = {};
            if(lottie_source_apply_slots(task.source, task.source_size, slot.c_str(), &patched) &&
               lottie_renderer_load(task.renderer, patched.data, patched.size)) {
                lottie_renderer_draw(task.renderer, 0);
            }
            lottie_source_text_free(&patched);
        }
    }
    lottie_renderer_free(task.renderer);
    kivo_free(task.canvas_buf);
    kivo_free(task.source);
    return 0;
}
