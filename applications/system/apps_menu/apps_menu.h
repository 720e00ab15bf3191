#pragma once
/* AppsMenu: the switch's Apps position, a title card and the list of user
 * applications. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_MENU_ASSETS "/ext/apps_assets/apps_menu"

int32_t apps_menu_app(void* context);

#ifdef __cplusplus
}
#endif
