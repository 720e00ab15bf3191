#pragma once
/* Countdown: the time left until, or passed since, a moment of the real-time
 * clock, as "HH:MM:SS" (or "MM:SS"), refreshed when the clock's second changes. */
#include <stdint.h>

#include "../widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Countdown Countdown;

typedef enum {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
} CountdownDirection;

typedef enum {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
} CountdownShowHour;

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);
/* timestamp: Unix time in seconds. The shown value never goes below 0. */
void countdown_begin(Countdown* countdown, int64_t timestamp, CountdownDirection direction, CountdownShowHour hours);
/* Colour, and opacity from its alpha. */
void countdown_set_text_color(Countdown* countdown, Color color);

#ifdef __cplusplus
}
#endif
