#pragma once
/* The SD card slot: bring-up, presence and the card's identification. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From the card's identification register. */
typedef struct {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} KivoHalSdCid;

/* Powers the card up and identifies it; an error when no working card is in the slot. */
KivoStatus kivo_hal_sd_init(bool power_reset);
/* True while a card answers. */
bool kivo_hal_sd_is_present(void);
/* False when no card answers. */
bool kivo_hal_sd_get_cid(KivoHalSdCid* cid);

#ifdef __cplusplus
}
#endif
