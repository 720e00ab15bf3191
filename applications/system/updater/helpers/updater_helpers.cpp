#include "updater_helpers.h"

#include <ctype.h>

extern "C" {

bool updater_autoupdate_window_contains(int start, int end, int minute_of_day) {
    if(start <= end) return minute_of_day >= start && minute_of_day < end;
    return minute_of_day >= start || minute_of_day < end;
}

bool updater_allowance_check(uint8_t charge, bool debug_flag, bool usb_connected) {
    return charge >= UPDATER_ALLOWANCE_MIN_CHARGE || (debug_flag && usb_connected);
}

int updater_version_compare(const char* a, const char* b) {
    while(*a && *b) {
        bool a_digit = isdigit(static_cast<unsigned char>(*a));
        bool b_digit = isdigit(static_cast<unsigned char>(*b));
        if(a_digit && b_digit) {
            while(*a == '0') a++;
            while(*b == '0') b++;
            const char* a_end = a;
            const char* b_end = b;
            while(isdigit(static_cast<unsigned char>(*a_end))) a_end++;
            while(isdigit(static_cast<unsigned char>(*b_end))) b_end++;
            if(a_end - a != b_end - b) return (a_end - a) < (b_end - b) ? -1 : 1;
            for(; a < a_end; a++, b++) {
                if(*a != *b) return *a < *b ? -1 : 1;
            }
            continue;
        }
        if(*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
        a++;
        b++;
    }
    if(*a == *b) return 0;
    return *a ? 1 : -1;
}

} // extern "C"
