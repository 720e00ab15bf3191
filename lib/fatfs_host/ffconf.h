/* FatFs configuration of the SD card as the firmware uses it: exFAT with long
 * names up to 255 characters in UTF-8, two volumes on one drive through the
 * partition map, volume labels, mkfs and fdisk, file sharing control. */
#pragma once

#define FF_FS_READONLY 0
#define FF_USE_MKFS 1
#define FF_USE_LABEL 1
#define FF_USE_FASTSEEK 0

#define FF_USE_LFN 3     /* long names, working buffer on the heap */
#define FF_MAX_LFN 255   /* UTF-16 code units per name */
#define FF_LFN_UNICODE 2 /* TCHAR is char, names are UTF-8 */
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_FS_RPATH 0    /* no current directory: "." and ".." are not names */

#define FF_VOLUMES 2
#define FF_MULTI_PARTITION 1 /* volume 0: partition 1, volume 1: partition 2 of drive 0 */
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_LBA64 0
#define FF_FS_EXFAT 1

/* Number of objects (files and directories other than a volume's root) that may
 * be open at once; opening a file for writing excludes every other open of it.
 * 0 turns the sharing control off. */
#ifndef FF_FS_LOCK
#define FF_FS_LOCK 64
#endif
