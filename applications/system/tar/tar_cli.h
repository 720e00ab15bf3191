#pragma once
/* The "tar" command: packs a folder into an archive and unpacks archives. */
#include <core/kivo_string.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

void tar_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
