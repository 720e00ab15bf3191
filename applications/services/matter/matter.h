#pragma once
/* The matter service: the device's side of its Matter switch. The Matter
 * stack runs on the network co-processor; this service hands it the
 * certification declaration at start, mirrors the switch state, sets the
 * switch's start-up behaviour, opens commissioning windows, resets the
 * Matter data and reports commissioning progress and the fabric count. All
 * traffic runs over intercom channel 8 in fixed 520-byte frames. */
#include <core/base.h>
#include <core/kivo_string.h>
#include <core/pubsub.h>
#include <pipe.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_MATTER "matter"

typedef struct Matter Matter;

typedef enum {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
} MatterSwitchStartupMode;

typedef enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

typedef enum {
    MatterEventTypeSwitchState = 0,
    MatterEventTypeCommissioning = 1,
} MatterEventType;

/* Published on the service's channel (in the service's thread). */
typedef struct {
    uint8_t type; /* MatterEventType */
    union {
        bool switch_state;         /* MatterEventTypeSwitchState */
        uint8_t commission_status; /* MatterEventTypeCommissioning: MatterCommissioningStatus */
    };
} MatterEvent;

typedef struct {
    size_t count;
    MatterCommissioningStatus last_status;
    uint32_t last_status_at; /* clock time in ms when the last status arrived */
} MatterCommissionedFabrics;

/* Seconds a commissioning window stays open. */
#define MATTER_COMMISSIONING_WINDOW_S 900U

/* The cached switch state. */
bool matter_get_switch_state(Matter* matter, bool* state);
/* Caches the state and tells the co-processor; publishes no event. */
bool matter_set_switch_state(Matter* matter, bool state);
bool matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
/* Clears the fabrics kept by the co-processor. */
bool matter_factory_reset(Matter* matter);
/* Opens a commissioning window and fills both pairing codes; the window's
 * length in seconds, 0 on failure. */
size_t matter_enable_commissioning(Matter* matter, KivoString* qr_code, KivoString* manual_code);
void matter_commissioned_fabrics(MatterCommissionedFabrics* result, Matter* matter);

/* Channel of MatterEvent. */
KivoPubSub* matter_get_pubsub(Matter* matter);

/* The certification declaration: the selection stored on the card (empty
 * when none), and the one handed over at start ("" when none was found).
 * The texts stay valid while the service runs. */
const char* matter_get_wanted_cd_selection(Matter* matter);
/* Stores `name` as the wanted selection; used from the next start of both
 * chips on. False when it is too long or cannot be written. */
bool matter_set_wanted_cd_selection(Matter* matter, const char* name);
const char* matter_get_de_facto_cd_selection(Matter* matter);

/* Service thread entry; never returns. */
int32_t matter_srv(void* context);

/* The "matter" command: a shell of its own with the subcommands. */
void matter_cli_command(PipeSide* pipe, KivoString* args, void* context);

#ifdef __cplusplus
}
#endif
