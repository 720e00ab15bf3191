#pragma once
/* The retained boot record: six 32-bit words that survive a reset. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_HAL_NVM_MAGIC 0xB00B0005U
#define KIVO_HAL_NVM_VERSION 1U

typedef enum {
    KivoHalNvmBootModeNormal = 0,
    KivoHalNvmBootModeUpdate = 1,
} KivoHalNvmBootMode;

typedef enum {
    KivoHalNvmFlagDebug = 0,
    KivoHalNvmFlagDetailedFilename = 1,
    KivoHalNvmFlagStorageFormatInternal = 2,
    KivoHalNvmFlagRebootIntoShippingMode = 3,
} KivoHalNvmFlag;

/* Checks the record (clearing it when its magic or version is wrong) and
 * sets the initial log level from the Debug flag. */
void kivo_hal_nvm_init(void);
KivoHalNvmBootMode kivo_hal_nvm_get_boot_mode(void);
void kivo_hal_nvm_set_boot_mode(KivoHalNvmBootMode mode);
bool kivo_hal_nvm_is_flag_set(KivoHalNvmFlag flag);
void kivo_hal_nvm_set_flag(KivoHalNvmFlag flag, bool value);
uint32_t kivo_hal_nvm_get_fault_data(void);
void kivo_hal_nvm_set_fault_data(uint32_t data);
uint32_t kivo_hal_nvm_get_switch_position(void);
void kivo_hal_nvm_set_switch_position(uint32_t position);

#ifdef __cplusplus
}
#endif
