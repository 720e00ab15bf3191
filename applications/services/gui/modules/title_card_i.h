#pragma once
/* What TitleCard and AnimTitleCard share: the centred row and its white title. */
#include <lvgl_private.h>

void title_card_make_row(lv_obj_t* card);
lv_obj_t* title_card_label_create(lv_obj_t* card);
