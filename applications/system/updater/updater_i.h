#pragma once
/* Internals of the updater, shared with its tests. */
#include "updater.h"

#include "update_checker/update_checker.h"

#include <kivo.h>
#include <storage/storage.h>
#include <toolbox/fetch/fetch.h>

#define UPDATER_TAG "UpdaterSrv"
#define UPDATER_SETTINGS_PATH "/data/settings.json"
#define UPDATER_SETTINGS_VERSION 1
#define UPDATER_AUTOUPDATE_PERIOD_MS 300000
#define UPDATER_PAUSE_MAX 32
#define UPDATER_MESSAGE_QUEUE_SIZE 8
#define UPDATER_INSTALL_THREAD_STACK 2048

#define UPDATER_CHECK_STARTUP_INTERVAL_DEFAULT 600000
#define UPDATER_CHECK_STARTUP_INTERVAL_MIN 60000
#define UPDATER_CHECK_STARTUP_INTERVAL_MAX 1200000
#define UPDATER_CHECK_INTERVAL_DEFAULT 18000000
#define UPDATER_CHECK_INTERVAL_MIN 3600000
#define UPDATER_CHECK_INTERVAL_MAX 72000000
#define UPDATER_AUTOUPDATE_START_DEFAULT 120
#define UPDATER_AUTOUPDATE_END_DEFAULT 300
#define UPDATER_MINUTE_OF_DAY_MAX 1439

/* Custom events of the service's loop posted by the check. */
#define UPDATER_EVENT_CHECK_SUCCESS 1U
#define UPDATER_EVENT_CHECK_FAILURE 2U

typedef enum {
    UpdaterMessageTypeSessionStart = 0,
    UpdaterMessageTypeSessionStop = 1,
    UpdaterMessageTypeDownload = 2,
    UpdaterMessageTypeVerifyBundleSha = 3,
    UpdaterMessageTypeUnpack = 4,
    UpdaterMessageTypeInstallationPrepare = 5,
    UpdaterMessageTypeInstallationApply = 6,
    UpdaterMessageTypeCheckForUpdate = 7,
    UpdaterMessageTypeGetSettings = 8,
    UpdaterMessageTypeSetSettings = 9,
} UpdaterMessageType;

typedef struct {
    uint8_t type;          /* UpdaterMessageType */
    KivoApiLock lock;      /* null: nobody waits */
    UpdaterStatus* result; /* where the status goes, when waited for */
    /* Copies owned by the message (freed by the service). */
    char* first;
    char* second;
    union {
        KivoString* manifest_path_out;
        UpdaterSettingsV1* settings;
        bool* accepted;
    } out;
} UpdaterMessage;

typedef struct {
    bool abort_request;
    FetchLoaderDoneStatus status;
} UpdaterDownloadItem;

struct Updater {
    Storage* storage;
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    UpdaterSettingsV1 settings;
    KivoSemaphore* update_lock;
    KivoState* update_state;
    FetchLoader* download_loader;
    KivoMessageQueue* download_queue;
    UpdateChecker* checker;
    KivoState* check_state;
    KivoEventLoopTimer* check_timer;
    KivoMutex* check_info_mutex;
    KivoString* check_info_version;
    KivoString* check_info_url;
    KivoString* check_info_id;
    KivoString* check_info_sha256;
    KivoString* check_info_changelog;
    bool check_info_available;
    KivoString* install_url;
    KivoString* install_sha256;
    bool install_is_autoupdate;
    KivoThread* install_thread;
    KivoEventLoopTimer* autoupdate_timer;
    KivoSemaphore* pause_counter;
};

#ifdef __cplusplus
extern "C" {
#endif

void updater_settings_default(UpdaterSettingsV1* settings);
void updater_settings_load(UpdaterSettingsV1* settings);
bool updater_settings_is_valid(const UpdaterSettingsV1* settings);
bool updater_settings_save(const UpdaterSettingsV1* settings);

/* Tests replace what ends a session's apply (the device's reset), where the
 * local minute of the day and the power readings come from. */
typedef void (*UpdaterResetHook)(void);
typedef int (*UpdaterMinuteOfDayHook)(void);
/* The battery's charge in percent and whether USB power is connected. */
typedef void (*UpdaterPowerHook)(uint8_t* charge, bool* usb_connected);
void updater_set_hooks_for_tests(UpdaterResetHook reset, UpdaterMinuteOfDayHook minute_of_day, UpdaterPowerHook power);

/* Whether a check's pick is offered: another version than the running one,
 * and no older release than a running release. */
bool updater_check_is_offered(const char* found_version, const char* active_version);

/* The automatic installation's decision at one tick (runs on the service thread). */
void updater_autoupdate_tick(Updater* updater);

#ifdef __cplusplus
}
#endif
