#pragma once
/* Internals of the Lottie service, shared with its tests, fuzz target and benchmark. */
#include "lottie.h"
#include "lottie_renderer.h"
#include "lottie_source.h"

#include <kivo.h>

/* What a task accepts from a file, in one place: the file itself, and the
 * rendering target (the widget keeps a copy of the same size). 64 KiB holds
 * the back display's 160x80 pixels at 4 bytes with room to spare. */
#define LOTTIE_FILE_MAX_SIZE (128U * 1024U)
#define LOTTIE_CANVAS_MAX_SIZE (64U * 1024U)
#define LOTTIE_MAX_FRAMES 16777216.0f
/* Set on a caller's thread when the service has answered its request (the
 * storage service answers on bit 23). */
#define LOTTIE_ANSWER_THREAD_FLAG (1UL << 22)

typedef enum {
    LottieServiceRequestTypeAlloc = 0,
    LottieServiceRequestTypeFree = 1,
    LottieServiceRequestTypeSetSource = 2,
    LottieServiceRequestTypeOverrideSlot = 3,
    LottieServiceRequestTypeGetInfo = 4,
    LottieServiceRequestTypeStart = 5,
} LottieServiceRequestType;

typedef struct {
    uint8_t type; /* LottieServiceRequestType */
    union {
        struct {
            LottieServiceTaskCallback callback;
            void* context;
        } alloc;
        struct {
            LottieServiceTask* task;
        } free;
        struct {
            LottieServiceTask* task;
            const char* path;
        } set_source;
        struct {
            LottieServiceTask* task;
            const char* slot_json;
        } override_slot;
        struct {
            LottieServiceTask* task;
            LottieServiceTaskInfo* info;
        } get_info;
        struct {
            LottieServiceTask* task;
        } start;
    } request;
    /* bool*, or LottieServiceTask** for Alloc */
    void* result;
    KivoThreadId caller; /* gets LOTTIE_ANSWER_THREAD_FLAG when answered */
} LottieServiceMessage;

typedef struct Storage Storage;

struct LottieService {
    KivoEventLoop* event_loop;
    KivoMessageQueue* message_queue;
    Storage* storage;
    KivoThreadId thread_id; /* the thread that runs the loop */
};

struct LottieServiceTask {
    LottieService* owner;
    KivoEventLoopTimer* timer;
    KivoEventLoopTimer* slot_timer; /* one shot: a new slot value drawn once the caller has its answer */
    uint32_t* canvas_buf;
    uint32_t canvas_stride; /* pixels */
    LottieRenderer* renderer;
    LottieServiceTaskCallback callback;
    void* callback_context;
    LottieServiceTaskInfo info;
    float fps;
    float max_frame;
    float current_frame;
    uint32_t last_frame_time;
    /* The loaded file's prepared text, kept to re-apply slot values. */
    char* source;
    size_t source_size;
    bool has_source;
    bool slot_applied;
    /* The text with the last slot values, its buffer reused for the next. */
    LottieSourceText slot_text;
    bool animating; /* the frame timer runs: a dropped frame is followed by the next one */
    bool started;   /* started since its source was set: new slot values are rendered at once */
    /* Renders pended by Start that have not run yet; a task freed meanwhile
     * is released by the last of them. */
    uint32_t pending_renders;
    uint32_t stale_renders; /* of those, pended before the source changed */
    bool released;
};

/* The service on the calling thread, which then runs its loop. */
LottieService* lottie_service_alloc(void);
/* The loop must not run; every task freed. */
void lottie_service_free(LottieService* service);

/* Loads a file's text (`name` for the log) into a task that has no source:
 * the renderer's animation and the target sized to it. False, logged, when
 * the text is no animation or its frame rate or size cannot be played. */
bool lottie_task_load_source(LottieServiceTask* task, const char* data, size_t size, const char* name);
