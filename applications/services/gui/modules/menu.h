#pragma once
/* Menu: a column of items, each an icon, a label, an optional value and an arrow. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;

/* Called with the chosen item's index when Ok or Start is pressed on it. */
typedef void (*MenuItemCallback)(void* context, uint32_t index);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);
/* value: none for no value and no arrow; "" for the arrow alone. Texts and the icon path are copied. */
void menu_add_item(
    Menu* menu,
    const char* label,
    const char* value,
    const char* icon_path,
    uint32_t index,
    MenuItemCallback callback,
    void* context);
/* The index of the focused item (0 when the menu is empty). */
uint32_t menu_get_selected_item_index(Menu* menu);
/* Focuses the item with that index; an unknown index changes nothing. */
void menu_set_selected_item_index(Menu* menu, uint32_t index);

#ifdef __cplusplus
}
#endif
