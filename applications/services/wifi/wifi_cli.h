/*
 * Declares the command's entry point with C linkage for C callers.
 */
#pragma once
/* The "wifi" command. */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

void wifi_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
