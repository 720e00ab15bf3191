/* FatFs API of the SD card volumes: the names, types, result codes and
 * behaviour of FatFs (configured as in ffconf.h), served on the simulator by
 * host folders (see fatfs_host.h for how volumes map to folders). */
#pragma once

#include <stdint.h>

#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef DWORD LBA_t;
typedef QWORD FSIZE_t;

/* Volume to partition map: volume 0 is partition 1, volume 1 partition 2 of drive 0. */
typedef struct {
    BYTE pd; /* physical drive */
    BYTE pt; /* partition, 1-4 */
} PARTITION;
extern PARTITION VolToPart[];

typedef enum {
    FR_OK = 0,              /* Succeeded */
    FR_DISK_ERR,            /* A hard error occurred in the low level disk I/O layer */
    FR_INT_ERR,             /* Assertion failed */
    FR_NOT_READY,           /* The physical drive cannot work */
    FR_NO_FILE,             /* Could not find the file */
    FR_NO_PATH,             /* Could not find the path */
    FR_INVALID_NAME,        /* The path name format is invalid */
    FR_DENIED,              /* Access denied due to prohibited access or directory full */
    FR_EXIST,               /* Access denied due to prohibited access */
    FR_INVALID_OBJECT,      /* The file/directory object is invalid */
    FR_WRITE_PROTECTED,     /* The physical drive is write protected */
    FR_INVALID_DRIVE,       /* The logical drive number is invalid */
    FR_NOT_ENABLED,         /* The volume has no work area */
    FR_NO_FILESYSTEM,       /* There is no valid FAT volume */
    FR_MKFS_ABORTED,        /* The f_mkfs() aborted due to any problem */
    FR_TIMEOUT,             /* Could not get a grant to access the volume within defined period */
    FR_LOCKED,              /* The operation is rejected according to the file sharing policy */
    FR_NOT_ENOUGH_CORE,     /* LFN working buffer could not be allocated */
    FR_TOO_MANY_OPEN_FILES, /* Number of open files > FF_FS_LOCK */
    FR_INVALID_PARAMETER    /* Given parameter is invalid */
} FRESULT;

/* Filesystem object (one per mounted volume, owned by the caller of f_mount). */
typedef struct {
    BYTE fs_type;    /* FS_FAT12..FS_EXFAT, 0: not mounted */
    BYTE pdrv;       /* physical drive */
    BYTE ldrv;       /* logical drive (volume) */
    BYTE n_fats;     /* number of FATs */
    WORD id;         /* mount id: objects opened under another id are invalid */
    WORD csize;      /* sectors per cluster */
    DWORD last_clst; /* last allocated cluster */
    DWORD free_clst; /* free clusters */
    DWORD n_fatent;  /* clusters + 2 */
    LBA_t volbase;   /* first sector of the volume */
    LBA_t volsize;   /* sectors of the volume (host addition) */
} FATFS;

/* Identity shared by files and directories. */
typedef struct {
    FATFS* fs;          /* hosting volume */
    WORD id;            /* hosting volume's mount id */
    BYTE attr;          /* AM_* of the object */
    BYTE stat;
    FSIZE_t objsize;    /* size of the object */
    DWORD host_handle;  /* the layer's handle of the open object (0: none) */
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;     /* FA_* of the open, plus FA_MODIFIED */
    BYTE err;      /* abort flag: a disk error sticks to the file */
    FSIZE_t fptr;  /* read/write pointer */
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;    /* read position (entry index) */
} DIR;

typedef struct {
    FSIZE_t fsize;                 /* file size */
    WORD fdate;                    /* modified date: bits 15-9 year from 1980, 8-5 month, 4-0 day */
    WORD ftime;                    /* modified time: bits 15-11 hour, 10-5 minute, 4-0 second/2 */
    BYTE fattrib;                  /* AM_* */
    TCHAR altname[FF_SFN_BUF + 1]; /* short name: exFAT has none, always empty */
    TCHAR fname[FF_LFN_BUF + 1];   /* name, UTF-8; empty at the end of a directory */
} FILINFO;

/* Format parameters of f_mkfs. */
typedef struct {
    BYTE fmt;      /* FM_* */
    BYTE n_fat;    /* number of FATs */
    UINT align;    /* data area alignment (sectors) */
    UINT n_root;   /* root directory entries (FAT12/16) */
    DWORD au_size; /* cluster size in bytes, 0: default for the volume size */
} MKFS_PARM;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)
#define f_unmount(path) f_mount(0, path, 0)

/* Current time packed as FAT date and time (bits 31-25 year from 1980, 24-21
 * month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second/2). The layer has a
 * default from the host's local clock; a definition in the executable replaces it. */
DWORD get_fattime(void);

/* f_open modes */
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

/* f_mkfs formats */
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

/* Filesystem types */
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

/* Attributes */
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif
