#pragma once
/* Device information of the board and its one-time-programmable blocks. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KIVO_HAL_INFO_PRODUCT_NAME "Plumo"

/* One key/value pair of the device information; `key_parts` parts make the
 * key (joined by the caller), `last` marks the final pair. */
typedef void (*KivoHalInfoCallback)(
    const char* const* key_parts,
    size_t key_part_count,
    const char* value,
    bool last,
    void* context);
void kivo_hal_info_get(KivoHalInfoCallback callback, void* context);

#define KIVO_HAL_OTP_BLOCK_COUNT 4U
#define KIVO_HAL_OTP_BLOCK_SIZE 128U
/* Blocks are numbered 1 to 4. An unprogrammed byte reads 0xFF. */
bool kivo_hal_otp_read(uint8_t block, uint8_t data[KIVO_HAL_OTP_BLOCK_SIZE]);
/* Programs a block once; false when it was already programmed, the block or
 * size is out of range, or writing failed. */
bool kivo_hal_otp_program(uint8_t block, const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif
