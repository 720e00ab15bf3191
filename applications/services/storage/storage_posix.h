#pragma once
/* POSIX-style file calls over the storage service, for libraries that read
 * files through the C library's stream functions: the board's C library glue
 * forwards its system calls here. Descriptors are the lowest free numbers from
 * 0. Flag values are the device C library's; a port whose C library numbers
 * them otherwise translates them first. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_POSIX_O_RDONLY 0x0000
#define STORAGE_POSIX_O_WRONLY 0x0001
#define STORAGE_POSIX_O_RDWR 0x0002
#define STORAGE_POSIX_O_APPEND 0x0008
#define STORAGE_POSIX_O_CREAT 0x0200
#define STORAGE_POSIX_O_TRUNC 0x0400
#define STORAGE_POSIX_O_EXCL 0x0800

#define STORAGE_POSIX_SEEK_SET 0
#define STORAGE_POSIX_SEEK_CUR 1
#define STORAGE_POSIX_SEEK_END 2

/* The C library's stat: its system-call glue hands _fstat one of these. */
struct stat;

/* -1 on failure. Waits for a conflicting handle like storage_file_open. */
int _open(const char* name, int flags, int mode);
int _close(int file);
int _read(int file, char* ptr, int len);
int _write(int file, const char* ptr, int len);
/* The new position, or -1. */
int _lseek(int file, int ptr, int dir);
/* Fills the mode (a regular file) and the size; other fields are zeroed. */
int _fstat(int file, struct stat* st);
int _isatty(int file);

#ifdef __cplusplus
}
#endif
