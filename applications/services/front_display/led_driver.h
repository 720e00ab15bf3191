#pragma once
/* The LED driver encoder of the front panel: gamma, pixel order and the wire
 * words of the driver chain. Pure computation, no hardware. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LED_DRIVER_WIDTH 72U
#define LED_DRIVER_HEIGHT 16U
#define LED_DRIVER_FRAME_SIZE (LED_DRIVER_WIDTH * LED_DRIVER_HEIGHT * 3U) /* 3456 */
#define LED_DRIVER_STAGES 3U
#define LED_DRIVER_STAGE_COLUMNS (LED_DRIVER_WIDTH / LED_DRIVER_STAGES) /* 24 */
#define LED_DRIVER_TRANSFERS (LED_DRIVER_STAGE_COLUMNS * LED_DRIVER_HEIGHT) /* 384 */
#define LED_DRIVER_INDEX_LUT_SIZE (LED_DRIVER_TRANSFERS * LED_DRIVER_STAGES) /* 1152 */
#define LED_DRIVER_WORD_BYTES 4U
#define LED_DRIVER_TRANSFER_BYTES (LED_DRIVER_STAGES * 3U * LED_DRIVER_WORD_BYTES) /* 36 */
#define LED_DRIVER_SPI_BUF_SIZE (LED_DRIVER_TRANSFERS * LED_DRIVER_TRANSFER_BYTES) /* 13824 */
/* A register write: the preactive word and one word per channel group and stage. */
#define LED_DRIVER_REG_WRITE_SIZE ((1U + LED_DRIVER_STAGES * 3U) * LED_DRIVER_WORD_BYTES) /* 40 */
#define LED_DRIVER_VSYNC_BYTE 0xA8U
#define LED_DRIVER_GAMMA_LEVELS 256U

/* A command is the number of clocks LE stays high at the end of a transfer. */
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCmd;

/* Channel groups of a register write: data[0] red, data[1] green, data[2] blue. */
typedef enum {
    LedDriverChannelRed = 0,
    LedDriverChannelGreen = 1,
    LedDriverChannelBlue = 2,
} LedDriverChannel;

/* The drivers' configuration registers, field by field (least significant
 * bit first; bit 15 is reserved). led_driver_cfgN_word packs one. */
typedef struct {
    uint8_t test_0_2;        /* 3 bits */
    uint8_t pwm_c;           /* 1 */
    uint8_t data_mapping_en; /* 2 */
    uint8_t opt_lvl;         /* 2 */
    uint8_t scan_line;       /* 5 */
    uint8_t test_13;         /* 1 */
    uint8_t open_det_en;     /* 1 */
} LedDriverCfg1;

typedef struct {
    uint8_t text_ghost_opt_dis; /* 1 */
    uint8_t igain;              /* 8 */
    uint8_t i_div4n;            /* 1 */
    uint8_t blanking;           /* 5 */
} LedDriverCfg2;

typedef struct {
    uint8_t test_cfg;    /* 2 */
    uint8_t up_sel;      /* 1 */
    uint8_t test_3;      /* 1 */
    uint8_t pwm_add;     /* 4 */
    uint8_t reg_en;      /* 1 */
    uint8_t reg_map_sel; /* 1 */
    uint8_t test_10_11;  /* 2 */
    uint8_t test_12_14;  /* 3 */
} LedDriverCfg3;

typedef struct {
    uint8_t mapping_en;  /* 1 */
    uint8_t trim_adj;    /* 2 */
    uint8_t trim_add_en; /* 1 */
    uint8_t dn_sel;      /* 2 */
    uint8_t dn_en;       /* 1 */
    uint8_t open_scan;   /* 1 */
    uint8_t test_8_9;    /* 2 */
    uint8_t test_10_11;  /* 2 */
    uint8_t test_12;     /* 1 */
    uint8_t test_13;     /* 1 */
    uint8_t pwm_add_en;  /* 1 */
} LedDriverCfg4;

uint16_t led_driver_cfg1_word(const LedDriverCfg1* cfg);
uint16_t led_driver_cfg2_word(const LedDriverCfg2* cfg);
uint16_t led_driver_cfg3_word(const LedDriverCfg3* cfg);
uint16_t led_driver_cfg4_word(const LedDriverCfg4* cfg);

/* One register write of the start-up sequence. */
typedef struct {
    LedDriverCmd cmd;
    uint16_t data[3];
} LedDriverRegWrite;

extern const LedDriverRegWrite led_driver_startup_writes[];
extern const size_t led_driver_startup_writes_count;

/* Tables derived from the brightness and the panel layout; rebuilt by the
 * service, read by the encoder. `wire_lut` caches the encoded word of each
 * gamma entry so that encoding is one lookup per channel. */
typedef struct {
    uint16_t gamma_lut[LED_DRIVER_GAMMA_LEVELS];
    uint32_t wire_lut[LED_DRIVER_GAMMA_LEVELS];
    uint16_t index_lut[LED_DRIVER_INDEX_LUT_SIZE];
} LedDriverTables;

/* One 16-bit word as 16 clocks (4 bytes); LE high on its last `cmd` clocks (at most 16). */
void led_driver_encode_cmd_16(uint8_t* tx, LedDriverCmd cmd, uint16_t data);
/* Transfer slot (3 per transfer) to pixel index in the frame. */
void led_driver_build_index_lut(uint16_t* index_lut);
/* 8-bit channel value to 16-bit PWM value at `brightness` percent (clamped to 100). */
void led_driver_build_gamma_lut(uint16_t* gamma_lut, uint32_t brightness);
/* Builds the gamma table and its wire cache. */
void led_driver_tables_set_brightness(LedDriverTables* tables, uint32_t brightness);
void led_driver_tables_init(LedDriverTables* tables, uint32_t brightness);
/* Encodes a 72x16 B,G,R frame into LED_DRIVER_SPI_BUF_SIZE bytes. */
void led_driver_encode_buffer(const LedDriverTables* tables, const uint8_t* frame, uint8_t* spi_buf);
/* Encodes a register write into LED_DRIVER_REG_WRITE_SIZE bytes. */
void led_driver_encode_reg(uint8_t* tx, LedDriverCmd cmd, const uint16_t data[3]);

#ifdef __cplusplus
}
#endif
