#pragma once
/* The "fetch" command: downloads a URL into a file or onto the terminal. */
#include <core/kivo_string.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

void fetch_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
