#include "lv_kivo_os.h"

#include <kivo.h>
#include <lvgl.h>

namespace {

KivoMutex* lv_kivo_os_mutex = nullptr;

void lv_kivo_os_lock(void* context) {
    kivo_check(kivo_mutex_acquire(static_cast<KivoMutex*>(context), KivoWaitForever) == KivoStatusOk);
}

void lv_kivo_os_unlock(void* context) {
    kivo_check(kivo_mutex_release(static_cast<KivoMutex*>(context)) == KivoStatusOk);
}

bool lv_kivo_os_try_lock(void* context, uint32_t timeout_ms) {
    return kivo_mutex_acquire(static_cast<KivoMutex*>(context), kivo_ms_to_ticks(timeout_ms)) == KivoStatusOk;
}

/* Decoded pictures live on the firmware heap, so what would not fit on the
 * device fails here too: one picture at most the size of the back display in
 * ARGB8888 (with room to spare), and never the last of the heap. */
constexpr size_t lv_kivo_image_max_size = 64 * 1024;
constexpr size_t lv_kivo_heap_reserve = 32 * 1024;

void* lv_kivo_image_alloc(size_t size, void* context) {
    (void)context;
    if(size == 0) size = 1;
    if(size > lv_kivo_image_max_size || size + lv_kivo_heap_reserve > memmgr_heap_get_max_free_block()) {
        KIVO_LOG_W("Gui", "Picture of %zu bytes does not fit", size);
        return nullptr;
    }
    return kivo_malloc(size);
}

void lv_kivo_image_free(void* data, void* context) {
    (void)context;
    kivo_free(data);
}

uint32_t lv_kivo_os_tick(void) {
    return kivo_get_tick() * 1000U / kivo_kernel_get_tick_frequency();
}

} // namespace

extern "C" {

void lv_kivo_os_init(void) {
    kivo_check(lv_kivo_os_mutex == nullptr);
    lv_kivo_os_mutex = kivo_mutex_alloc(KivoMutexTypeRecursive);
    lv_os_lock_hooks_t hooks = {};
    hooks.lock = lv_kivo_os_lock;
    hooks.unlock = lv_kivo_os_unlock;
    hooks.try_lock = lv_kivo_os_try_lock;
    hooks.context = lv_kivo_os_mutex;
    lv_os_set_lock_hooks(&hooks);
    lv_tick_set_cb(lv_kivo_os_tick);
    lv_delay_set_cb(kivo_delay_ms);
    lv_image_memory_hooks_t memory = {lv_kivo_image_alloc, lv_kivo_image_free, nullptr};
    lv_image_set_memory_hooks(&memory);
}

void lv_kivo_os_deinit(void) {
    if(!lv_kivo_os_mutex) return;
    lv_image_set_memory_hooks(nullptr);
    lv_os_set_lock_hooks(nullptr);
    kivo_mutex_free(lv_kivo_os_mutex);
    lv_kivo_os_mutex = nullptr;
}

} // extern "C"
