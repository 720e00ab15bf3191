#pragma once
/* The "crypto_backup" command: the co-processor's 20 480-byte user-data
 * area (its key material) copied into a file on the backup partition,
 * checked against it, written back, or the file removed; over intercom
 * channel 6. The file is sealed under a key bound to this device. */
#include <core/kivo_string.h>
#include <pipe.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CRYPTO_BACKUP_FILE_PATH "/bkp/crypto_backup.bin"
#define CRYPTO_BACKUP_USER_DATA_SIZE 20480
#define CRYPTO_BACKUP_CHUNK_SIZE 512
#define CRYPTO_BACKUP_EVENT_SIZE 524
#define CRYPTO_BACKUP_TIMEOUT_MS 15000

typedef enum {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFF,
} CryptoBackupCmd;

/* Every message on channel 6, both ways (524 bytes, little-endian). */
typedef struct {
    uint32_t cmd; /* CryptoBackupCmd */
    uint32_t address;
    uint32_t data_size;
    uint8_t data[CRYPTO_BACKUP_CHUNK_SIZE];
} CryptoBackupEvent;

void crypto_backup_client_command(PipeSide* pipe, KivoString* args, void* context);
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size);
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size);
/* The file: `size` (20 480) bytes of the area, sealed. */
bool crypto_backup_client_file_read(uint8_t* buffer, size_t size);
bool crypto_backup_client_file_write(const uint8_t* buffer, size_t size);
bool crypto_backup_client_file_delete(void);
/* The receiver of channel 6 (also the fuzzing entry). */
void crypto_backup_client_rx_callback(const uint8_t* data, size_t size, void* context);

/* Fuzzing: the receiver's context as an operation has it (active, empty),
 * without the channel; and the bytes of the area it holds. */
void* crypto_backup_client_context_for_tests(void);
size_t crypto_backup_client_held_for_tests(void* context);

#ifdef __cplusplus
}
#endif
