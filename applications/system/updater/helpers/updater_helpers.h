#pragma once
/* Rules of the updater that need no service: the autoupdate window, the
 * battery and USB allowance, and the order of version labels. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATER_ALLOWANCE_MIN_CHARGE 40

/* [start, end) in minutes of the day; start above end wraps past midnight. */
bool updater_autoupdate_window_contains(int start, int end, int minute_of_day);
/* Allowed at 40 % or more, or with the debug flag set and USB connected. */
bool updater_allowance_check(uint8_t charge, bool debug_flag, bool usb_connected);
/* Orders version labels ("1.4.2", "r497", "1.10-rc1"): runs of digits compare
 * as numbers, other characters as they are; <0, 0, >0. */
int updater_version_compare(const char* a, const char* b);

#ifdef __cplusplus
}
#endif
