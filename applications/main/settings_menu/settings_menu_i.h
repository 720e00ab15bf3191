#pragma once
/* Settings menu internals, for tests. */
#include "settings_menu.h"

#include <applications.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The rows the menu lists; none: ORVAN_SETTINGS_APPS. */
void settings_menu_set_rows(const OrvanInternalApplication* rows, size_t count);

#ifdef __cplusplus
}
#endif
