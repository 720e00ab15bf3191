#pragma once
/* VarItemList: a column of named values edited in place with the keys. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef struct VarItemEditor VarItemEditor;

typedef enum {
    VarItemTypeSpinbox = 0, /* a number */
    VarItemTypeTimebox = 1, /* minutes */
    VarItemTypeSelector = 2, /* one of a list of texts */
    VarItemTypeSwitch = 3, /* off or on */
} VarItemType;

typedef enum {
    VarItemFlagNone = 0,
    VarItemFlagMinIsInf = (1 << 0), /* the minimum shows as "∞" */
    VarItemFlagMaxIsInf = (1 << 1), /* the maximum shows as "∞" */
} VarItemFlag;

typedef struct {
    const char* text;
    int32_t value;
} VarItemKeyValue;

/* Called after every change of the item's value, and when Back leaves editing. */
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

/* Texts are copied. Every item's value starts at its minimum. */
VarItem* var_item_list_add_spinbox(
    VarItemList* list,
    const char* label,
    const char* suffix,
    int32_t min,
    int32_t max,
    int32_t step,
    VarItemChangeCallback callback,
    void* context);
VarItem* var_item_list_add_timebox(
    VarItemList* list,
    const char* label,
    int32_t min_mn,
    int32_t max_mn,
    int32_t step_mn,
    VarItemChangeCallback callback,
    void* context);
VarItem* var_item_list_add_selector(
    VarItemList* list,
    const char* label,
    const char* suffix,
    const char* const* texts,
    uint32_t count,
    VarItemChangeCallback callback,
    void* context);
/* Like a selector; var_item_set_value_key_value selects a pair by its value. */
VarItem* var_item_list_add_selector_key_value(
    VarItemList* list,
    const char* label,
    const char* suffix,
    const VarItemKeyValue* pairs,
    uint32_t count,
    VarItemChangeCallback callback,
    void* context);
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context);

/* The value must lie in the range and on a step from the minimum. */
void var_item_set_value(VarItem* item, int32_t value);
/* Selects the pair of a key-value selector that carries this value. */
void var_item_set_value_key_value(VarItem* item, int32_t value);
/* The value; for a selector the index of the chosen text. */
int32_t var_item_get_value(VarItem* item);
/* The value of the chosen pair of a key-value selector. */
int32_t var_item_get_value_key_value(VarItem* item);
/* VarItemFlag bits. */
void var_item_set_flags(VarItem* item, uint32_t flags);
/* Spinboxes and selectors only, once. The text is copied. */
void var_item_set_suffix(VarItem* item, const char* suffix);

#ifdef __cplusplus
}
#endif
