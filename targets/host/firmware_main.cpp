/* The board's entry: core set-up, early hardware, the Init thread, and the
 * boot-mode decision, then the scheduler. */
#include <stdint.h>

#include "firmware_main.h"

#include <kivo.h>
#include <kivo_hal.h>
#include <orvan.h>
#include <sim_flash.h>
#include <sim_update_stage.h>
#include <toolbox/update/update_boot.h>

#define TAG "Main"

namespace {

/* The boot-time update step, on a thread of its own under the scheduler
 * (the stage writes the co-processor's images through its boot loader):
 * the card comes up, then the staged bundle's stage is checked and started;
 * either way the device then restarts, normally. */
int32_t boot_update_task(void* context) {
    (void)context;
    kivo_hal_init();
    update_boot_run(sim_update_stage_start);
    kivo_hal_power_reset();
    return 0;
}

} // namespace

extern "C" {

int32_t init_task(void* context) {
    (void)context;
    kivo_hal_init();
    kivo_hal_console_init(KIVO_HAL_USART6, 230400);
    orvan_init();
    kivo_background();
}

void firmware_main(void) {
    kivo_init();
    kivo_hal_init_early();
    sim::flash_load_version_record();

    if(kivo_hal_nvm_get_boot_mode() == KivoHalNvmBootModeUpdate) {
        kivo_delay_ms(200); // spins: no scheduler yet
        // Cleared first, so a failing update step cannot loop the device.
        kivo_hal_nvm_set_boot_mode(KivoHalNvmBootModeNormal);
        kivo_hal_console_init(KIVO_HAL_USART6, 230400);
        KivoThread* update = kivo_thread_alloc_ex("UpdateStage", 8192, boot_update_task, nullptr);
        kivo_thread_start(update);
        kivo_run();
    }
    KivoThread* init = kivo_thread_alloc_ex("Init", 4096, init_task, nullptr);
    kivo_thread_set_priority(init, KivoThreadPriorityInit);
    kivo_thread_start(init);
    kivo_run();
}

} // extern "C"
