#pragma once
/* Settings menu: the switch's Settings position, a title card and one item
 * for each settings application. Started with an appid it opens on that
 * application's item (settings applications hand back to it that way). */
#include <core/base.h>
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTINGS_MENU_ASSETS "/ext/apps_assets/settings"

/* What a settings application shows of itself in the menu. Its entry,
 * called with a descriptor, fills it and returns 0 at once; called with no
 * context it runs the application. */
typedef struct {
    KivoString* front_title;
    KivoString* back_title;
    KivoString* menu_extra;
    KivoString* front_icon;
    KivoString* back_icon;
} SettingsAppDescriptor;

/* context: the appid of the item to open on, or none. */
int32_t settings_app(void* context);

#ifdef __cplusplus
}
#endif
