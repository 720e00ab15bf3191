/* The simulated SD card behind ff.h.
 *
 * The card is one host folder (default "./sdcard"):
 *
 *   <root>/bkp/             volume 0, "0:/" (partition 1)
 *   <root>/ext/             volume 1, "1:/" (partition 2)
 *   <root>/partition_table  card size and partition sizes, in sectors of 512 bytes
 *
 * Inside a volume folder the host files and folders are the volume's files and
 * directories under their own names. Two kinds of host files carry what FAT
 * keeps in its own structures; their names contain ':', which FatFs refuses,
 * so no path reaches them and no listing shows them:
 *
 *   ".order:"   in every directory that was changed through the API: its entry
 *               names in creation order, one a line. Entries it does not list
 *               (copied in from the host) follow, sorted by name.
 *   ".volume:"  in the volume folder: file system type, cluster size, serial
 *               number and label.
 *
 * Host entries the volume cannot show are invisible to it: symbolic links (never
 * followed), special files, and names that are not valid FatFs names.
 *
 * A missing card folder is an absent card; a missing volume folder is a volume
 * without file system. f_mkfs empties a volume folder (making it if needed);
 * f_fdisk rewrites the partition table and removes the folder of every volume
 * whose partition moved or changed size. Capacities are the partition sizes;
 * usage is counted in clusters (a directory takes one, the file system's own
 * areas none) from a scan at mount and every change after.
 *
 * Where this differs from FatFs on the card:
 * - a control character in a name is FR_INVALID_NAME (FatFs ends the path there);
 * - a name longer than 255 bytes in UTF-8 cannot be made (FR_INVALID_NAME);
 * - a new or renamed entry always lists last (FatFs may reuse a freed slot);
 * - written data reaches the host file at once, not at f_sync/f_close;
 * - f_close always frees the object; objects stay invalid after the card comes
 *   back; moving a directory into its own subtree is FR_DENIED;
 * - AM_RDO mirrors the host's write permission; upper case comes from the C
 *   library's Unicode tables; write protection is not simulated. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FATFS_HOST_DEFAULT_ROOT "./sdcard"
#define FATFS_HOST_DEFAULT_CARD_BYTES (1024ull * 1024 * 1024)
#define FATFS_HOST_DEFAULT_BACKUP_SECTORS 0x80000u /* 256 MiB, the firmware's own layout */

typedef struct {
    const char* root;        /* card folder; NULL: FATFS_HOST_DEFAULT_ROOT */
    /* 0: from the partition table, else just big enough for two given volume
     * sizes, else FATFS_HOST_DEFAULT_CARD_BYTES */
    uint64_t card_bytes;
    /* sizes of partitions 1 and 2 (volumes 0 and 1); 0: from the partition
     * table, else 256 MiB for partition 1 and the rest of the card for 2.
     * Sizes given here replace the card's table and keep the volumes' contents. */
    uint64_t volume_bytes[FF_VOLUMES];
    bool create;             /* make a fresh card with empty volumes when the folder is missing */
    unsigned lock_limit;     /* open objects at once; 0: FF_FS_LOCK */
} FatfsHostConfig;

/* Simulated faults of one volume. */
typedef enum {
    FatfsHostFaultNone = 0,
    FatfsHostFaultUnformatted, /* no file system until f_mkfs (FR_NO_FILESYSTEM) */
    FatfsHostFaultDamaged,     /* every access to the volume fails (FR_DISK_ERR) */
} FatfsHostFault;

/* Sets up the card and forgets every registered volume, open object and fault.
 * A partition table given here (or the default for a new card) is written to
 * the card folder; existing volume contents are kept. */
FRESULT fatfs_host_configure(const FatfsHostConfig* config);

/* Inserts or removes the card. Removing it invalidates every open object and
 * unmounts both volumes; after insertion the volumes mount on next access. */
void fatfs_host_set_card_inserted(bool inserted);

/* True when the card is inserted and its folder exists. */
bool fatfs_host_card_inserted(void);

/* Sets a volume's fault; FatfsHostFaultUnformatted also unmounts it. */
void fatfs_host_set_fault(BYTE volume, FatfsHostFault fault);

/* Host folder of a volume, NUL-terminated into out; false when it does not fit. */
bool fatfs_host_volume_folder(BYTE volume, char* out, size_t size);

#ifdef __cplusplus
}
#endif
