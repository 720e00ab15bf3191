#pragma once
/* Clock: the local time on both displays, refreshed twice a second. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLOCK_REFRESH_MS 500U

int32_t clock_app(void* context);

#ifdef __cplusplus
}
#endif
