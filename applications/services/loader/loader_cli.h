#pragma once
/* The "loader" command of the command table. */
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

void loader_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
