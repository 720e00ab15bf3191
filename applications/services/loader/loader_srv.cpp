/* The loader service over the firmware's own tables. */
#include "loader_i.h"

extern "C" {

// Cleared first, so the insomnia hooks stay null and the loader skips them.
void loader_config_default(LoaderConfig* config) {
    *config = {};
    // The index sets the search order: an application here hides one of the same name in a later
    // table.
    config->tables[0] = {ORVAN_SETTINGS_APPS, ORVAN_SETTINGS_APPS_COUNT};
    config->tables[1] = {ORVAN_SYSTEM_APPS, ORVAN_SYSTEM_APPS_COUNT};
    config->tables[2] = {ORVAN_DEBUG_APPS, ORVAN_DEBUG_APPS_COUNT};
    config->tables[3] = {ORVAN_APPS, ORVAN_APPS_COUNT};
    config->hooks = ORVAN_ON_SYSTEM_START;
    config->hook_count = ORVAN_ON_SYSTEM_START_COUNT;
    config->autorun_app_name = ORVAN_AUTORUN_APP_NAME;
}

Loader* loader_alloc(void) {
    LoaderConfig config;
    loader_config_default(&config);
    return loader_alloc_ex(&config);
}

// Hooks and autorun come first; an application that ends before the loop runs leaves its message
// waiting in the queue.
int32_t loader_srv(void* context) {
    KIVO_UNUSED(context);
    Loader* loader = loader_alloc();
    loader_do_on_start(loader);
    loader_do_autorun(loader);
    for(;;) kivo_event_loop_run(loader->event_loop);
}

} // extern "C"
