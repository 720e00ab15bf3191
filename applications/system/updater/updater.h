#pragma once
/* The updater service: finds, fetches, checks, unpacks and stages firmware
 * update bundles, checks the update server's directory on a timer and
 * installs by itself inside a nightly window. Published as "updater". */
#include <core/base.h>
#include <core/kivo_state.h>
#include <core/kivo_string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_UPDATER "updater"

#define UPDATER_DEFAULT_BUNDLE_PATH "/ext/update/bundle.tar"
#define UPDATER_DEFAULT_STAGING_PATH "/ext/update/staging"
#define UPDATER_DEFAULT_MANIFEST_PATH "/ext/update/staging/update.json"
#define UPDATER_DIRECTORY_PATH "/ext/update/directory.json"
#define UPDATER_POINTER_PATH "/ext/.sys_update.txt"
#define UPDATER_SESSION_PATH "/ext/.update_session.json"
#define UPDATER_RECOVERY_MANIFEST_PATH "/bkp/recovery/update.json"

/* The update server: a build-time setting. */
#ifndef UPDATER_SERVER_HOST
#define UPDATER_SERVER_HOST "updates.plumo.example"
#endif
#define UPDATER_DEFAULT_CHECK_URL "https://" UPDATER_SERVER_HOST "/plumo-firmware/directory.json"
#define UPDATER_DEFAULT_CHANNEL "development"

#define UPDATER_CHECK_URL_SIZE 256
#define UPDATER_CHANNEL_ID_SIZE 64
#define UPDATER_DETAIL_SIZE 128

typedef enum {
    UpdaterStatusOk = 0,
    UpdaterStatusBatteryLow = 1,
    UpdaterStatusBusy = 2,
    UpdaterStatusDownloadFailure = 3,
    UpdaterStatusDownloadAbort = 4,
    UpdaterStatusShaMismatch = 5,
    UpdaterStatusUnpackCreateStagingDirectoryFailure = 6,
    UpdaterStatusUnpackArchiveOpenFailure = 7,
    UpdaterStatusUnpackArchiveUnpackFailure = 8,
    UpdaterStatusInstallationPrepareManifestNotFound = 9,
    UpdaterStatusInstallationPrepareManifestInvalid = 10,
    UpdaterStatusInstallationPrepareSessionConfigSetupFailure = 11,
    UpdaterStatusInstallationPreparePointerSetupFailure = 12,
    UpdaterStatusUnknownFailure = 13,
    /* Unsigned, signed by another key, or a payload unlike its manifest. */
    UpdaterStatusBundleSignatureInvalid = 14,
} UpdaterStatus;

typedef enum {
    UpdaterUpdateEventSessionStart = 0,
    UpdaterUpdateEventSessionStop = 1,
    UpdaterUpdateEventActionBegin = 2,
    UpdaterUpdateEventActionDone = 3,
    UpdaterUpdateEventDetailChange = 4,
    UpdaterUpdateEventActionProgress = 5,
    UpdaterUpdateEventNone = 6,
} UpdaterUpdateEvent;

typedef enum {
    UpdaterUpdateActionDownload = 0,
    UpdaterUpdateActionShaVerification = 1,
    UpdaterUpdateActionUnpack = 2,
    UpdaterUpdateActionInstallationPrepare = 3,
    UpdaterUpdateActionInstallationApply = 4,
    UpdaterUpdateActionNone = 5,
} UpdaterUpdateAction;

typedef struct {
    union {
        struct {
            uint32_t total_size;
            uint32_t received_size;
            int32_t speed_bytes_per_sec;
        } download;
    };
    uint8_t event;  /* UpdaterUpdateEvent */
    uint8_t action; /* UpdaterUpdateAction */
    uint8_t status; /* UpdaterStatus */
    char detail[UPDATER_DETAIL_SIZE];
} UpdaterUpdateState;

typedef enum {
    UpdaterCheckResultAvailable = 0,
    UpdaterCheckResultNotAvailable = 1,
    UpdaterCheckResultFailure = 2,
    UpdaterCheckResultNone = 3,
} UpdaterCheckResult;

typedef enum {
    UpdaterCheckEventStart = 0,
    UpdaterCheckEventStop = 1,
    UpdaterCheckEventNone = 2,
} UpdaterCheckEvent;

typedef struct {
    uint8_t result; /* UpdaterCheckResult */
    uint8_t event;  /* UpdaterCheckEvent */
} UpdaterCheckState;

/* The last available update; a null field is not copied. */
typedef struct {
    KivoString* version;
    KivoString* url;
    KivoString* id;
    KivoString* sha256;
    KivoString* changelog;
} UpdateCheckInfo;

typedef struct {
    char check_url[UPDATER_CHECK_URL_SIZE];
    char check_channel_id[UPDATER_CHANNEL_ID_SIZE];
    int check_startup_interval; /* ms */
    int check_interval;         /* ms */
    bool autoupdate_enabled;
    int autoupdate_interval_start; /* minute of the day */
    int autoupdate_interval_end;   /* minute of the day */
} UpdaterSettingsV1;

typedef struct Updater Updater;
typedef struct PipeSide PipeSide;

int32_t updater_srv(void* context);

UpdaterStatus updater_session_start(Updater* updater);
void updater_session_stop(Updater* updater);
/* Null paths take the defaults above. */
UpdaterStatus updater_download(Updater* updater, const char* url, const char* path, bool do_wait);
void updater_abort_download(Updater* updater);
UpdaterStatus updater_verify_bundle_sha(Updater* updater, const char* tar_path, const char* sha, bool do_wait);
/* `manifest_path_out` (may be null) receives the staged manifest's path. */
UpdaterStatus updater_unpack(
    Updater* updater, const char* tar_path, const char* staging_path, KivoString* manifest_path_out, bool do_wait);
UpdaterStatus updater_installation_prepare(Updater* updater, const char* manifest_path, bool do_wait);
/* Reboots into the update boot mode. */
UpdaterStatus updater_installation_apply(Updater* updater, bool do_wait);

UpdaterStatus updater_check_for_update(Updater* updater);
/* Download, verification (only with a SHA-256), unpack, prepare and apply on
 * a thread of its own, in a session of its own. */
UpdaterStatus updater_install_from_url(Updater* updater, const char* url, const char* sha256);
/* Installs a bundle that arrived as a file (the device endpoints' upload):
 * unpack, prepare (which checks its signature) and apply, in a session of
 * its own; blocking. Returns only on a failure. */
UpdaterStatus updater_install_bundle_file(Updater* updater, const char* tar_path);

KivoState* updater_get_update_state(Updater* updater);
KivoState* updater_get_check_state(Updater* updater);
void updater_get_check_info(Updater* updater, UpdateCheckInfo* info);
const char* updater_get_status_string(UpdaterStatus status);
UpdaterStatus updater_get_allowance_status(Updater* updater);
const char* updater_get_active_version(void);

void updater_get_settings(Updater* updater, UpdaterSettingsV1* settings);
/* False (nothing changed) when a value is out of its range. */
bool updater_set_settings(Updater* updater, const UpdaterSettingsV1* settings);

/* Nestable: automatic installation waits while any pause is held. */
void updater_pause_autoupdates(Updater* updater);
void updater_resume_autoupdates(Updater* updater);

/* The "update" command. */
void update_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
