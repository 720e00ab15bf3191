#pragma once
/* TitleCard: a centred row of an icon and a white title. */
#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;
typedef struct _lv_obj_class_t lv_obj_class_t;

/* The card and the label inside it (also used by AnimTitleCard), for the display themes. */
extern const lv_obj_class_t title_card_class;
extern const lv_obj_class_t title_card_label_class;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
Widget* title_card_get_base(TitleCard* card);
/* A picture file; the load-error icon when it cannot be shown. */
void title_card_set_icon(TitleCard* card, const char* path);
/* Copied. */
void title_card_set_title(TitleCard* card, const char* text);

#ifdef __cplusplus
}
#endif
