#pragma once
/* Submenu: a column of text items with a cursor. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;

/* Called with the chosen item's index when Ok or Start is pressed on it. */
typedef void (*SubmenuItemCallback)(void* context, uint32_t index);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);
/* The label is copied. */
void submenu_add_item(
    Submenu* submenu,
    const char* label,
    uint32_t index,
    SubmenuItemCallback callback,
    void* context);

#ifdef __cplusplus
}
#endif
