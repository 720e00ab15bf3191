/* FatFs lower layer calls the firmware makes itself (card status and size).
 * On the simulator the drive is the SD card folder of fatfs_host.h; sector
 * transfers do not exist here because the volumes are host folders. */
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0, /* Successful */
    RES_ERROR,  /* R/W Error */
    RES_WRPRT,  /* Write Protected */
    RES_NOTRDY, /* Not Ready */
    RES_PARERR  /* Invalid Parameter */
} DRESULT;

#define STA_NOINIT 0x01  /* Drive not initialized */
#define STA_NODISK 0x02  /* No medium in the drive */
#define STA_PROTECT 0x04 /* Write protected */

#define CTRL_SYNC 0        /* Complete pending write process */
#define GET_SECTOR_COUNT 1 /* Get media size (LBA_t) */
#define GET_SECTOR_SIZE 2  /* Get sector size (WORD) */
#define GET_BLOCK_SIZE 3   /* Get erase block size in sectors (DWORD) */

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif
