#pragma once
/* Color: the colour type shared by the GUI and the status lights. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

#ifdef __cplusplus
}
#endif
