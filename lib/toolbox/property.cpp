/*
 * Builds a key and a value from variadic arguments and passes both to the context's callback.
 */
#include "property.h"

#include <kivo.h>

extern "C" {

// The arguments are nparts key strings, then the values for fmt, or one plain string when fmt is
// null.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    kivo_check(ctx && ctx->key && ctx->value && ctx->out);
    va_list args;
    va_start(args, nparts);
    kivo_string_reset(ctx->key);
    for(unsigned int i = 0; i < nparts; i++) {
        if(i > 0) kivo_string_push_back(ctx->key, ctx->sep);
        kivo_string_cat_str(ctx->key, va_arg(args, const char*));
    }
    if(fmt) {
        // Continues in args where the key loop stopped.
        kivo_string_vprintf(ctx->value, fmt, args);
    } else {
        kivo_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);
    ctx->out(kivo_string_get_cstr(ctx->key), kivo_string_get_cstr(ctx->value), ctx->last, ctx->context);
}

} // extern "C"
