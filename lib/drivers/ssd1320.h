#pragma once
/* The SSD1320 OLED controller of the back panel (160x80, 4 bits a pixel). */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SSD1320_WIDTH 160U
#define SSD1320_HEIGHT 80U
#define SSD1320_FRAME_SIZE (SSD1320_WIDTH * SSD1320_HEIGHT / 2U) /* 6400 packed bytes */
#define SSD1320_TRANSFER_TIMEOUT_MS 100U

/* The start-up command list: records of a length byte n followed by n + 1
 * command bytes; SSD1320_INIT_DELAY followed by a delay in ms; SSD1320_INIT_END. */
#define SSD1320_INIT_DELAY 254U
#define SSD1320_INIT_END 255U
extern const uint8_t ssd1320_init_list[];

/* Lines, the command list, a cleared memory, supply on, display on. */
void ssd1320_init(void);
/* Runs a command list in the record format above. */
void ssd1320_run_list(const uint8_t* list);
/* The window of the whole panel, then one packed frame. */
void ssd1320_write_frame(const uint8_t* packed);
void ssd1320_set_contrast(uint8_t contrast);
void ssd1320_sleep(bool sleep);

/* Packs 8-bit luminance into 4 bits a pixel: pixel 2i in the low nibble,
 * 2i+1 in the high one. `count` is the number of pixels (even). */
void ssd1320_pack_l8(const uint8_t* l8, uint8_t* packed, size_t count);

#ifdef __cplusplus
}
#endif
