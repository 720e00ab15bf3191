#pragma once
/* The content of a fresh simulated SD card (targets/host/sdcard/, embedded
 * at build time): "ext/..." lands on "/ext", "bkp/..." on "/bkp". */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* path; /* relative to the card, "ext/..." or "bkp/..." */
    const unsigned char* data;
    size_t size;
} SimSdcardFile;

extern const SimSdcardFile sim_sdcard_default_files[];
extern const size_t sim_sdcard_default_count;

/* Writes the default files onto the card's volumes (FatFs must be set up);
 * a file that exists already is kept. */
void sim_sdcard_write_defaults(void);

#ifdef __cplusplus
}
#endif
