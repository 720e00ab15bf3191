#pragma once
/* AnimTitleCard: a centred row of an icon animation and a white title, with
 * the invitation wave behind them that nudges both in step with it. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimTitleCard AnimTitleCard;
typedef struct _lv_obj_class_t lv_obj_class_t;

/* For the display themes. */
extern const lv_obj_class_t anim_title_card_class;

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
Widget* anim_title_card_get_base(AnimTitleCard* card);
/* Loads the animation, stopped at its first frame. */
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
/* Copied. */
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
/* Plays the icon's frames start..stop (inclusive) once. */
void anim_title_card_run_icon_anim(AnimTitleCard* card, uint32_t start, uint32_t stop);
/* Shows the wave and plays it once from its start; hidden again when done. */
void anim_title_card_run_background_anim(AnimTitleCard* card);

#ifdef __cplusplus
}
#endif
