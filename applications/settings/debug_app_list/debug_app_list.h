#pragma once
/* Debug apps: the diagnostic applications of this build, one row each;
 * choosing a row starts it in place of the list. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_APP_LIST_APPID "debug_app_list"
#define DEBUG_APP_LIST_ASSETS "/ext/apps_assets/debug_app_list"

/* With a SettingsAppDescriptor: fills it and returns. Without: runs the application. */
int32_t debug_app_list_entry(void* context);

#ifdef __cplusplus
}
#endif
