#pragma once
/* Writing an RPS image into the network co-processor through its boot
 * loader: reset into the boot loader, walk its menu over the second serial
 * port, raise the baud rate, pick image type and slot, send the file by
 * Kermit, wait for the installation. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

#define SL_UPDATER_BAUD_THROTTLE_MAX 5

typedef struct {
    char choice;
    uint32_t rate;
} SlUpdaterBaudrate;

extern const SlUpdaterBaudrate sl_updater_baudrate[SL_UPDATER_BAUD_THROTTLE_MAX + 1];

/* The line to the boot loader. Received bytes go to sl_updater_port_receive
 * (from any thread or interrupt context). */
typedef struct SlUpdater SlUpdater;

typedef struct {
    /* Received bytes from now on go to `updater`. */
    bool (*open)(SlUpdater* updater, uint32_t baud_rate, void* context);
    void (*close)(void* context);
    void (*set_baud_rate)(uint32_t baud_rate, void* context);
    /* Measures the peer's rate on a 0x55 frame; 0 when it failed. */
    uint32_t (*auto_baud)(uint32_t limit, void* context);
    size_t (*send)(const uint8_t* data, size_t size, void* context);
    /* Resets the co-processor, into its boot loader or normally. */
    void (*reset)(bool bootloader, void* context);
    void* context;
} SlUpdaterPort;
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

/* The line new updaters start with; the board (or simulator) that wires
 * one registers it. */
void sl_updater_set_default_port(const SlUpdaterPort* port);

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
/* Tests and other boards replace the line (null: none is wired, every run fails). */
void sl_updater_set_port(SlUpdater* updater, const SlUpdaterPort* port);
void sl_updater_port_receive(SlUpdater* updater, const uint8_t* data, size_t size);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
bool sl_updater_run(
    SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint32_t install_timeout_seconds,
    uint8_t baud_throttle);
/* An image written the way the board does it: up to SL_UPDATER_TRIES runs,
 * each at the next slower rate (921 600, 460 800, 230 400 baud), with the
 * install timeout of its kind (15 s for an application image, 30 s for a
 * network image). `on_retry` (optional) hears of each new try, numbered
 * from 1. True when one run succeeded. */
#define SL_UPDATER_TRIES 3
typedef void (*SlUpdaterRetryCallback)(int retry, int retries, void* context);
bool sl_updater_install(
    SlUpdater* updater, const char* firmware_path, bool is_stack_image, SlUpdaterRetryCallback on_retry,
    void* context);
/* Reads the boot loader's version line into `version_out` (at least 128 bytes). */
bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, char* version_out, size_t version_size);

#ifdef __cplusplus
}
#endif
