/*
 * Looks a string up in a table by linear search, passing over null entries.
 */
#include "value_index.h"

#include <kivo.h>

#include <cstring>

extern "C" {

size_t value_index_string(const char* value, const char* const values[], size_t values_count) {
    kivo_check(value && values);
    for(size_t i = 0; i < values_count; i++) {
        if(values[i] && strcmp(values[i], value) == 0) return i;
    }
    return 0;
}

} // extern "C"
