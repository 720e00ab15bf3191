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
}

void lv_kivo_os_deinit(void) {
    if(!lv_kivo_os_mutex) return;
    lv_os_set_lock_hooks(nullptr);
    kivo_mutex_free(lv_kivo_os_mutex);
    lv_kivo_os_mutex = nullptr;
}

} // extern "C"
