#pragma once
/* The ustar header block: reading and writing one 512-byte header, with the
 * checks a reader needs before it trusts a size or a name from an archive. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USTAR_BLOCK_SIZE 512
/* prefix (155) + "/" + name (100) */
#define USTAR_NAME_MAX 256

typedef enum {
    UstarTypeFile = '0',
    UstarTypeHardLink = '1',
    UstarTypeSymLink = '2',
    UstarTypeCharDevice = '3',
    UstarTypeBlockDevice = '4',
    UstarTypeDirectory = '5',
    UstarTypeFifo = '6',
} UstarType;

typedef struct {
    char name[USTAR_NAME_MAX + 1]; /* the prefix and name joined by "/" */
    uint64_t size;
    uint32_t mode;
    uint64_t mtime;
    char type; /* a UstarType, or any other byte the archive holds (NUL reads as a file) */
} UstarHeader;

typedef enum {
    UstarStatusOk,
    UstarStatusEnd,         /* an all-zero block: the end of the archive */
    UstarStatusBadChecksum, /* the block is not a header, or it is damaged */
    UstarStatusBadField,    /* a number field is not a number */
} UstarStatus;

/* Reads a header block. */
UstarStatus ustar_header_parse(const uint8_t block[USTAR_BLOCK_SIZE], UstarHeader* header);

/* Fills a header block; false when the name does not fit the name and prefix
 * fields (or is empty) or a number does not fit its field. */
bool ustar_header_build(const UstarHeader* header, uint8_t block[USTAR_BLOCK_SIZE]);

/* Bytes of data blocks that follow a header of this size. */
uint64_t ustar_padded_size(uint64_t size);

/* True when `name` can be placed under a destination folder: relative, with no
 * ".." component ("/" and "\" both separate components). */
bool ustar_name_is_safe(const char* name);

#ifdef __cplusplus
}
#endif
