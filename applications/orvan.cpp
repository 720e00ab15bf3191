/*
 * Logs the build and boot mode, then starts one thread for each service row. orvan_init runs these
 * steps in order and returns when the threads have been started, which does not mean that the
 * services are ready.
 */
#include "orvan.h"

#include <kivo.h>
#include <kivo_hal.h>

#define TAG "Orvan"

extern "C" {

// A null record is allowed and yields one short line, since the version getters below need a real
// one.
void orvan_print_version(const char* target_label, const Version* record) {
    if(!record) {
        KIVO_LOG_I(TAG, "No build info for %s", target_label);
        return;
    }
    KIVO_LOG_I(
        TAG,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
        target_label,
        version_get_version(record),
        version_get_builddate(record),
        version_get_githash(record),
        version_get_gitbranchnum(record),
        version_get_dirty_flag(record) ? " (dirty)" : "",
        version_get_gitbranch(record));
}

// `services` must hold at least `count` rows; a count of 0 starts nothing.
void orvan_init_services_from(const OrvanInternalApplication* services, size_t count) {
    KIVO_LOG_I("SvcStartup", "Starting %d services", static_cast<int>(count));
    for(size_t i = 0; i < count; i++) {
        const OrvanInternalApplication* row = &services[i];
        KIVO_LOG_D("SvcStartup", "Starting service %s", row->name);
        // The entry function gets a null context, so a service has to find what it needs by
        // itself.
        KivoThread* thread =
            kivo_thread_alloc_service(row->name, static_cast<uint32_t>(row->stack_size), row->app, nullptr);
        kivo_thread_set_appid(thread, row->appid);
        // No wait for readiness: services find each other through records.
        kivo_thread_start(thread);
    }
}

void orvan_init_services(void) {
    orvan_init_services_from(ORVAN_SERVICES, ORVAN_SERVICES_COUNT);
}

void orvan_init(void) {
    orvan_print_version("Firmware", version_get());
    KIVO_LOG_I(TAG, "Boot mode %d", static_cast<int>(kivo_hal_nvm_get_boot_mode()));
    orvan_init_services();
    KIVO_LOG_I(TAG, "Startup complete");
}

} // extern "C"
