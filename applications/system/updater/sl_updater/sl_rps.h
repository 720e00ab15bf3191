#pragma once
/* Versions of the co-processor's radio firmware: in an RPS file, and the
 * one running (asked of the co-processor's console). */
#include <core/kivo_string.h>
#include <storage/storage.h>

typedef struct PipeSide PipeSide;

#ifdef __cplusplus
extern "C" {
#endif

#define SL_RPS_FW_VERSION_OFFSET 12
#define SL_RPS_EXT_FW_VERSION_OFFSET 44

typedef struct {
    uint8_t build;
    uint8_t security;
    uint8_t minor;
    uint8_t major;
} UpdaterRpsFwVersion;

typedef struct {
    uint8_t patch;
    uint8_t customer_id;
    uint8_t rom_id;
    uint8_t chip_id;
} UpdaterRpsExtFwVersion;

typedef struct {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t build;
    uint8_t security;
    uint8_t rom_id;
    uint8_t chip_id;
    uint8_t customer_id;
} SlRpsNwpVersion;

/* Reads the version fields of the open RPS file. */
bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version);
SlRpsNwpVersion sl_rps_nwp_version(const UpdaterRpsFwVersion* version, const UpdaterRpsExtFwVersion* ext_version);
void sl_rps_format_nwp_version(KivoString* text, const SlRpsNwpVersion* version);

/* Reads a "device_info" answer from `pipe` (until it breaks): the value of
 * its "sl_nwp_firmware" line, or empty. */
void nwp_version_scan(PipeSide* pipe, KivoString* version);
/* The running radio firmware's version; false when it cannot be read. */
bool nwp_get_active_version(KivoString* version);
/* True when the radio firmware in the RPS file is to be installed. */
bool updater_nwp_session_is_current_version(const char* rps_path);

#ifdef __cplusplus
}
#endif
