#pragma once
/* Key/value output of information lists: the key is joined from parts. */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    KivoString* key;
    KivoString* value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
} PropertyValueContext;

/* Joins `nparts` text arguments into the key with `sep`; the value is `fmt`
 * with the remaining arguments, or the next argument when `fmt` is null. */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);

#ifdef __cplusplus
}
#endif
