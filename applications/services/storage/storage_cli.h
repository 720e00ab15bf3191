#pragma once
/* The "storage" command of the command line. */
#include <core/kivo_string.h>

typedef struct PipeSide PipeSide;

#ifdef __cplusplus
extern "C" {
#endif

/* Command entry: standard input and output of the calling thread are the
 * shell's; `args` holds "<cmd> <path> <args>". */
void storage_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
