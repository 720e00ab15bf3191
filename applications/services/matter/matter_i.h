#pragma once
/* Internals of the matter service, shared with its tests and fuzz target. */
#include "matter.h"
#include "matter_frame.h"

#include <intercom.h>
#include <kivo.h>

#define MATTER_FRAME_QUEUE_SIZE 4U

#define MATTER_CD_SELECTION_PATH "/ext/apps_data/matter/cd_selection.txt"
#define MATTER_CD_SELECTION_SIZE 64U
#define MATTER_CD_PATH_FORMAT "/ext/apps_assets/matter/cd-%s.der"

/* Time limits in ms. */
#define MATTER_FIRST_SEND_TIMEOUT_MS 5000U
#define MATTER_SEND_TIMEOUT_MS 200U
#define MATTER_BACKEND_READY_TIMEOUT_MS 5000U
#define MATTER_PAIRING_CODES_TIMEOUT_MS 200U

#ifdef __cplusplus
extern "C" {
#endif


typedef enum {
    MatterApiRequestTypeGetSwitchState = 0,
    MatterApiRequestTypeSetSwitchState = 1,
    MatterApiRequestTypeSetSwitchStartupMode = 2,
    MatterApiRequestTypeReset = 3,
    MatterApiRequestTypeCommission = 4,
    MatterApiRequestTypeGetFabrics = 5,
} MatterApiRequestType;

typedef struct {
    MatterApiRequestType type;
    KivoApiLock api_lock;
    bool success;
    union {
        bool switch_state;
        MatterSwitchStartupMode startup_mode;
        struct {
            KivoString* qr_code;
            KivoString* manual_code;
            size_t window_s;
        } commission;
        MatterCommissionedFabrics fabrics;
    };
} MatterApiRequest;

/* The known certification declarations, in search order. */
#define MATTER_CD_NAMES_COUNT 3U
extern const char* const matter_cd_names[MATTER_CD_NAMES_COUNT];

typedef struct {
    char wanted[MATTER_CD_SELECTION_SIZE + 1];
    char de_facto[MATTER_CD_SELECTION_SIZE + 1];
} MatterCd;

/* Where frames go: the intercom channel, or a test's sink. Returns the bytes
 * sent; anything short of the frame is a failure. */
typedef size_t (*MatterFrameSender)(const void* data, size_t size, uint32_t timeout_ms, void* context);

struct Matter {
    KivoEventLoop* event_loop;
    KivoMessageQueue* frame_queue;   /* MatterIntercomFrame, filled by the receive thread */
    KivoMessageQueue* request_queue; /* MatterApiRequest* */
    KivoPubSub* pubsub;
    IntercomChannel* channel;
    MatterFrameSender sender;
    void* sender_context;
    MatterCd cd;
    KivoMutex* cd_mutex;
    bool switch_state;
    MatterCommissionedFabrics fabrics;
    bool first_frame_sent;
    /* Frames of other types taken from the queue while waiting for one
     * type: handled, in their order, once the wait is over. */
    MatterIntercomFrame held[MATTER_FRAME_QUEUE_SIZE];
    size_t held_count;
};

/* The service without its thread: `sender` absent means the intercom. */
Matter* matter_alloc(MatterFrameSender sender, void* sender_context);
void matter_free(Matter* matter);
/* Opens channel 8 (with the intercom as sender). */
void matter_attach_intercom(Matter* matter, Intercom* intercom);
/* The start-up hand-over: the CD frame, then the wait for BackendReady. */
bool matter_hand_over_cd(Matter* matter);

/* The CD search: from the wanted selection onward, the first name whose file
 * reads non-empty. Fills `cd->de_facto` (empty when none) and the contents;
 * returns their length (0 when none). */
size_t matter_cd_find(MatterCd* cd, uint8_t* contents, size_t contents_size);

/* The receive path of one payload from channel 8 (receive thread). */
void matter_receive(const uint8_t* data, size_t size, void* context);
/* Handles every frame waiting in the queue (service thread). */
void matter_process_frames(Matter* matter);

/* The codes of a PairingCodes frame into the caller's strings. */
void matter_pairing_codes_copy(const MatterIntercomFrame* frame, KivoString* qr_code, KivoString* manual_code);

/* Frame builders (the whole frame is zeroed first). */
void matter_frame_init(MatterIntercomFrame* frame, MatterIntercomFrameType type);

#ifdef __cplusplus
}
#endif
