#pragma once
/* TimerCard: the back display's view of a running timer, a live mirror of
 * the front display between an "ACTIVE" header and the time left. */
#include <stdbool.h>
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TimerCard TimerCard;

TimerCard* timer_card_alloc(Widget* parent);
void timer_card_free(TimerCard* card);
Widget* timer_card_get_base(TimerCard* card);
void timer_card_set_time(TimerCard* card, uint32_t seconds);
void timer_card_show_header(TimerCard* card, bool show);
void timer_card_show_time(TimerCard* card, bool show);
bool timer_card_is_time_shown(TimerCard* card);

#ifdef __cplusplus
}
#endif
