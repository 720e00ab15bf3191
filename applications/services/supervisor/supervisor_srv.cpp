/* The supervisor over the firmware's own power, storage and intercom services. */
#include "supervisor_i.h"

#include <intercom.h>
#include <kivo_hal_nvm.h>
#include <power.h>
#include <storage/storage_recovery.h>

namespace {

// Passed to every srv_ callback as the untyped context, so the table at the end can stay constant
// while the handles are found at run time.
struct SupervisorRecords {
    Power* power;
    Storage* storage;
};

// The cast is unchecked: context must be the SupervisorRecords set as platform_context in
// supervisor_start.
SupervisorRecords* records_of(void* context) {
    return static_cast<SupervisorRecords*>(context);
}

bool srv_is_battery_ready(void* context) {
    return power_is_battery_ready(records_of(context)->power);
}

bool srv_power_off(void* context) {
    return power_off(records_of(context)->power);
}

void srv_reboot(void* context) {
    power_reboot(records_of(context)->power, PowerRebootNormal);
}

FS_Error srv_volume_status(const char* path, void* context) {
    return storage_sd_status(records_of(context)->storage, path);
}

FS_Error srv_format_volume(const char* path, void* context) {
    return storage_sd_format_recovery(records_of(context)->storage, path);
}

FS_Error srv_make_filesystem(void* context) {
    return storage_sd_make_filesystem(records_of(context)->storage, "/");
}

const char* srv_error_description(FS_Error error, void* context) {
    KIVO_UNUSED(context);
    return storage_error_get_desc(error);
}

// Resets the four listed flags one by one; a flag missing from the array keeps its value.
void srv_clear_persistent_flags(void* context) {
    KIVO_UNUSED(context);
    static constexpr KivoHalNvmFlag flags[] = {
        KivoHalNvmFlagDebug,
        KivoHalNvmFlagDetailedFilename,
        KivoHalNvmFlagStorageFormatInternal,
        KivoHalNvmFlagRebootIntoShippingMode,
    };
    for(KivoHalNvmFlag flag : flags) kivo_hal_nvm_set_flag(flag, false);
}

void srv_delay_ms(uint32_t ms, void* context) {
    KIVO_UNUSED(context);
    kivo_delay_ms(ms);
}

// The initialisers are positional, so their order must follow the fields of SupervisorPlatform.
// Swapping two callbacks of the same signature, such as srv_is_battery_ready and srv_power_off,
// would still compile.
const SupervisorPlatform supervisor_srv_platform = {
    srv_is_battery_ready,
    srv_power_off,
    srv_reboot,
    srv_volume_status,
    srv_format_volume,
    srv_make_filesystem,
    srv_error_description,
    srv_clear_persistent_flags,
    srv_delay_ms,
};

} // namespace

extern "C" int32_t supervisor_start(void* context) {
    KIVO_UNUSED(context);
    // The callbacks get this object's address through the config, so both handles are stored
    // before supervisor_alloc_ex receives it.
    static SupervisorRecords records;
    records.power = static_cast<Power*>(kivo_record_open(RECORD_POWER));
    records.storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    auto* intercom = static_cast<Intercom*>(kivo_record_open(RECORD_INTERCOM));
    SupervisorConfig config = {};
    config.gui = static_cast<Gui*>(kivo_record_open(RECORD_GUI));
    config.power_events = power_get_pubsub(records.power);
    config.intercom_events = intercom_get_pubsub(intercom);
    config.platform = &supervisor_srv_platform;
    config.platform_context = &records;
    Supervisor* supervisor = supervisor_alloc_ex(&config);
    // Entering the loop again whenever it returns keeps this function from ending, so the records
    // it opened are not closed here.
    for(;;) kivo_event_loop_run(supervisor->event_loop);
}
