/*
 * Plays Lottie animations on a service thread and hands the rendered pictures to a client's
 * callback. The public calls put their arguments in a message, post it to the queue and block
 * until the service thread has run the matching handler, so loading and rendering happen there and
 * not on the client's thread. A task is allocated, given a source, started and finally freed;
 * loading validates the animation and makes its canvas, starting pends a first render and, unless
 * the picture is still, runs a periodic timer. The frame position follows elapsed ticks, not the
 * number of timer firings. Pended renders are not withdrawn when a source is dropped or a task
 * freed, so counters in the task decide whether each one draws, is skipped or releases the task.
 */
#include "lottie_i.h"
#include "lottie_source.h"

#include <lvgl.h>
#include <storage/storage.h>

#include <math.h>
#include <string.h>

#define TAG "Lottie"

namespace {

constexpr uint32_t lottie_queue_size = 8;

// Frees the file handle on each return path of the reader, the failed ones included.
struct FileGuard {
    File* file;
    ~FileGuard() {
        storage_file_free(file);
    }
};

/* The whole file, NUL-terminated, or null (logged). */
char* lottie_read_file(LottieService* service, const char* path, size_t* size) {
    FileGuard guard = {storage_file_alloc(service->storage)};
    if(!storage_file_open(guard.file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open file %s", path);
        return nullptr;
    }
    uint64_t file_size = storage_file_size(guard.file);
    // An empty file cannot hold an animation, and the upper bound caps the allocation made below.
    if(file_size == 0 || file_size > LOTTIE_FILE_MAX_SIZE) {
        KIVO_LOG_E(TAG, "Unsupported file size: %lu", static_cast<unsigned long>(file_size));
        return nullptr;
    }
    // The extra byte is the terminator. The read does not write it, so the text relies on
    // kivo_malloc returning zeroed memory.
    auto* data = static_cast<char*>(kivo_malloc(static_cast<size_t>(file_size) + 1));
    size_t read = storage_file_read(guard.file, data, static_cast<size_t>(file_size));
    // A short read counts as a failure: a truncated text must not reach the parser.
    if(read != file_size) {
        KIVO_LOG_E(TAG, "Failed to read file %s", path);
        kivo_free(data);
        return nullptr;
    }
    *size = read;
    return data;
}

// Declared ahead because rendering can pend this callback, and the callback renders in turn.
void lottie_task_pending_render(void* context);

// Moves the position by the time since the last render, draws that frame and offers the canvas to
// the callback. At 25 fps and 1000 ticks a second, 40 ticks advance it by 40 / 1000 * 25 = 1
// frame. A late or additional render therefore does not change the playing speed.
void lottie_task_render(LottieServiceTask* task) {
    uint32_t now = kivo_get_tick();
    float elapsed = static_cast<float>(now - task->last_frame_time) / static_cast<float>(kivo_kernel_get_tick_frequency());
    task->current_frame += elapsed * task->fps;
    task->last_frame_time = now;
    // Wraps while keeping the fraction, so the loop stays in time: with 60 frames max_frame is 59,
    // and a position of 59.4 becomes 0.4, drawn as frame 0.
    if(task->current_frame > task->max_frame) task->current_frame -= task->max_frame;
    lottie_renderer_draw(task->renderer, static_cast<uint32_t>(lroundf(task->current_frame)));
    // A false answer means the picture was not taken. While animating it is ignored, since the
    // timer soon brings another frame.
    if(!task->callback(task->canvas_buf, task->callback_context) && !task->animating) {
        // No later frame would replace a dropped still picture: render it again.
        task->pending_renders++;
        kivo_event_loop_pend_callback(task->owner->event_loop, lottie_task_pending_render, task);
    }
}

// Last step of a task's life, reached only when no pended render still points at it. The renderer
// goes first because it was handed the canvas and the texts that are freed after it.
void lottie_task_release(LottieServiceTask* task) {
    lottie_renderer_free(task->renderer);
    kivo_free(task->canvas_buf);
    kivo_free(task->source);
    lottie_source_text_free(&task->slot_text);
    kivo_free(task);
}

// Serves both the periodic frame timer and the one-shot slot timer.
void lottie_task_timer_callback(void* context) {
    lottie_task_render(static_cast<LottieServiceTask*>(context));
}

// Each pended render passes here once and gives back its count in pending_renders, whatever it
// then does. The release test comes before all other use of the task, because a freed task has no
// timers left and its callback must not be called again.
void lottie_task_pending_render(void* context) {
    auto* task = static_cast<LottieServiceTask*>(context);
    task->pending_renders--;
    if(task->released) {
        if(task->pending_renders == 0) lottie_task_release(task);
        return;
    }
    // Skips renders pended for an earlier source, which are the oldest ones in line. With start,
    // new source, start, two are pending and one is stale: the first only lowers the count, the
    // second draws.
    if(task->stale_renders > 0) {
        task->stale_renders--;
        return;
    }
    lottie_task_render(task);
}

/* Drops the loaded file; the task needs a new source before it renders again. */
void lottie_task_unload(LottieServiceTask* task) {
    kivo_event_loop_timer_stop(task->timer);
    kivo_event_loop_timer_stop(task->slot_timer);
    task->animating = false;
    task->started = false;
    // A first frame pended by an earlier start belongs to the old source.
    task->stale_renders = task->pending_renders;
    // Assigned rather than added: pending_renders already includes those that were stale before,
    // and adding would count them twice.
    task->has_source = false;
    task->slot_applied = false;
    kivo_free(task->source);
    task->source = nullptr;
    task->source_size = 0;
}

// The old source is dropped before the new one is read, so a failure leaves the task with none:
// start, slot and info requests then answer false. The raw file text can be freed at once, as the
// task keeps the separate text prepared from it.
bool lottie_task_set_source(LottieServiceTask* task, const char* path) {
    lottie_task_unload(task);
    size_t size = 0;
    char* data = lottie_read_file(task->owner, path, &size);
    if(!data) return false;
    bool loaded = lottie_task_load_source(task, data, size, path);
    kivo_free(data);
    return loaded;
}

// Slots are applied by writing a modified copy of the source and loading that; task->source itself
// stays as prepared, so each call starts from it and values do not pile up. Because the earlier
// values are cleared first, a rejected text also removes them.
bool lottie_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    if(!task->has_source) return false;
    // Clear what was applied before, by loading the file's own text again.
    if(task->slot_applied) {
        if(!lottie_renderer_load(task->renderer, task->source, task->source_size)) return false;
        task->slot_applied = false;
    }
    // The text is written into the task's buffer, kept for the next values.
    if(!lottie_source_apply_slots(task->source, task->source_size, slot_json, &task->slot_text)) {
        KIVO_LOG_W(TAG, "Malformed slot data");
        return false;
    }
    if(!lottie_renderer_load(task->renderer, task->slot_text.data, task->slot_text.size)) {
        KIVO_LOG_W(TAG, "Slot data not applicable");
        // The animation goes on without any slot applied.
        kivo_check(lottie_renderer_load(task->renderer, task->source, task->source_size));
        return false;
    }
    task->slot_applied = true;
    // Shown at once (after the caller's answer), not only with the next frame: a still picture
    // has no next frame at all. A timer of its own, so that nothing is allocated per value.
    if(task->started) kivo_event_loop_timer_start(task->slot_timer, 0);
    return true;
}

// Does not rewind: a repeated start goes on from current_frame. Resetting last_frame_time keeps
// the time spent before the start from counting as playing time.
bool lottie_task_start(LottieServiceTask* task) {
    if(!task->has_source) return false;
    task->started = true;
    task->last_frame_time = kivo_get_tick();
    // One frame gives max_frame 0, a still picture without a timer; 1.5 frames give 0.5, rounded
    // up to 1, and animate.
    task->animating = ceilf(task->max_frame) > 0.0f;
    if(task->animating) {
        // The period is cut to whole milliseconds, 33 for 30 fps, which causes no drift because
        // the position comes from elapsed ticks. Loading has limited fps to at most 1000, so the
        // period is at least 1.
        kivo_event_loop_timer_start(task->timer, static_cast<uint32_t>(1000.0f / task->fps));
    }
    // After the caller's answer, so that its frame callback can take locks the caller holds now.
    task->pending_renders++;
    kivo_event_loop_pend_callback(task->owner->event_loop, lottie_task_pending_render, task);
    return true;
}

// Only some fields are set here. The counters, flags and pointers left out must start as zero,
// which again relies on zeroed memory from kivo_malloc.
void lottie_handle_alloc(LottieService* service, LottieServiceMessage* message) {
    auto* task = static_cast<LottieServiceTask*>(kivo_malloc(sizeof(LottieServiceTask)));
    task->owner = service;
    task->timer = kivo_event_loop_timer_alloc(
        service->event_loop, lottie_task_timer_callback, KivoEventLoopTimerTypePeriodic, task);
    task->slot_timer = kivo_event_loop_timer_alloc(
        service->event_loop, lottie_task_timer_callback, KivoEventLoopTimerTypeOnce, task);
    task->renderer = lottie_renderer_alloc();
    task->callback = message->request.alloc.callback;
    task->callback_context = message->request.alloc.context;
    *static_cast<LottieServiceTask**>(message->result) = task;
}

// Freeing the timers at once ends the renders they cause, but a pended render still holds the task
// pointer. In that case the memory outlives this request, though the client's callback is not
// called any more.
void lottie_handle_free(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.free.task;
    kivo_event_loop_timer_free(task->timer);
    task->timer = nullptr;
    kivo_event_loop_timer_free(task->slot_timer);
    task->slot_timer = nullptr;
    if(task->pending_renders > 0) {
        task->released = true; // the last pended render releases it, without rendering
        return;
    }
    lottie_task_release(task);
}

void lottie_handle_set_source(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    *static_cast<bool*>(message->result) =
        lottie_task_set_source(message->request.set_source.task, message->request.set_source.path);
}

void lottie_handle_override_slot(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    *static_cast<bool*>(message->result) =
        lottie_task_override_slot(message->request.override_slot.task, message->request.override_slot.slot_json);
}

void lottie_handle_get_info(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    LottieServiceTask* task = message->request.get_info.task;
    bool ok = task->has_source;
    // On failure the caller's structure is left untouched.
    if(ok) *message->request.get_info.info = task->info;
    *static_cast<bool*>(message->result) = ok;
}

void lottie_handle_start(LottieService* service, LottieServiceMessage* message) {
    (void)service;
    *static_cast<bool*>(message->result) = lottie_task_start(message->request.start.task);
}

using LottieHandler = void (*)(LottieService*, LottieServiceMessage*);

// Indexed by the message type, so the order must match the request type enumeration; a new request
// needs its handler at the same position.
constexpr LottieHandler lottie_handlers[] = {
    lottie_handle_alloc,
    lottie_handle_free,
    lottie_handle_set_source,
    lottie_handle_override_slot,
    lottie_handle_get_info,
    lottie_handle_start,
};

// Handles one request for each call. The message is a copy, but its pointers lead into the blocked
// caller's memory.
void lottie_message_callback(void* object, void* context) {
    auto* service = static_cast<LottieService*>(context);
    LottieServiceMessage message;
    kivo_check(kivo_message_queue_get(static_cast<KivoMessageQueue*>(object), &message, 0) == KivoStatusOk);
    kivo_check(message.type < KIVO_COUNT_OF(lottie_handlers));
    lottie_handlers[message.type](service, &message);
    // Must stay last: once the flag is set the caller may return, and the result and arguments on
    // its stack are gone.
    kivo_thread_flags_set(message.caller, LOTTIE_ANSWER_THREAD_FLAG);
}

/* The answer is a flag of the caller's thread rather than a lock made per
 * request: a progress layer's slot values come every second and take nothing
 * from the heap. */
void lottie_post(LottieService* service, LottieServiceMessage* message) {
    // The caller's thread must not use this flag for anything else, or the wait below could end
    // before the request is handled. Frame callbacks run on the service thread, so they must not
    // make any of the calls that end up here.
    kivo_check(service);
    message->caller = kivo_thread_get_current_id();
    // The service's thread would wait for its own answer.
    kivo_check(message->caller != service->thread_id);
    // Blocks while the queue is full, so a request is delayed rather than dropped.
    kivo_check(kivo_message_queue_put(service->message_queue, message, KivoWaitForever) == KivoStatusOk);
    uint32_t flags = kivo_thread_flags_wait(LOTTIE_ANSWER_THREAD_FLAG, KivoFlagWaitAny, KivoWaitForever);
    kivo_check(!(flags & KivoFlagError) && (flags & LOTTIE_ANSWER_THREAD_FLAG));
}

} // namespace

// Takes a task without a source and gives it one only when all the checks have passed. Each
// rejection returns before the task's fields are written, so the previous canvas survives but
// has_source stays false. `name` is used only in the log.
bool lottie_task_load_source(LottieServiceTask* task, const char* data, size_t size, const char* name) {
    kivo_check(task && data && name && !task->has_source);
    size_t source_size = 0;
    char* source = lottie_source_prepare(data, size, &source_size);
    LottieRendererInfo info;
    // The order matters: a null text is never loaded, and `info` is read only after it has been
    // filled.
    if(!source || !lottie_renderer_load(task->renderer, source, source_size) ||
       !lottie_renderer_get_info(task->renderer, &info)) {
        KIVO_LOG_E(TAG, "Failed to load %s", name);
        kivo_free(source);
        return false;
    }
    // For example 60 frames over 2 seconds give 30 fps. A zero duration yields infinity or NaN,
    // and the negated comparisons below reject both, since a comparison with NaN is false.
    float fps = info.total_frames / info.duration;
    // A rate of 0 (or none at all) would make the frame timer's period 0,
    // and one above 1000 fps truncates to a period of 0 ms as well.
    if(!(info.duration > 0.0f) || !isfinite(info.duration) || !(fps > 0.0f) || !(fps <= 1000.0f)) {
        KIVO_LOG_E(TAG, "Unsupported frame rate in %s", name);
        kivo_free(source);
        return false;
    }
    // Frame positions are single-precision: beyond 2^24 frames they are no
    // longer whole numbers, and a frame index must fit 32 bits on the board.
    if(!(info.total_frames >= 1.0f) || !(info.total_frames <= LOTTIE_MAX_FRAMES)) {
        KIVO_LOG_E(TAG, "Unsupported frame count in %s", name);
        kivo_free(source);
        return false;
    }
    // Compared as floats before any conversion to integers, so a huge or NaN size is refused here.
    // A 100 by 100 picture counts as 40000 bytes.
    if(!(info.width >= 1.0f) || !(info.height >= 1.0f) ||
       info.width * info.height * 4.0f > static_cast<float>(LOTTIE_CANVAS_MAX_SIZE)) {
        KIVO_LOG_E(TAG, "Unsupported picture size in %s", name);
        kivo_free(source);
        return false;
    }
    task->source = source;
    task->source_size = source_size;
    // Index of the last frame, as counting starts at 0: 60 frames give 59.
    task->max_frame = info.total_frames - 1.0f;
    task->fps = fps;
    task->current_frame = 0.0f;

    auto width = static_cast<uint32_t>(info.width);
    auto height = static_cast<uint32_t>(info.height);
    // LVGL decides the bytes in a row and may pad it, so the buffer is sized from the stride and
    // not from the width.
    uint32_t stride = lv_draw_buf_width_to_stride(width, LV_COLOR_FORMAT_ARGB8888);
    size_t buf_size = static_cast<size_t>(stride) * height;
    // Canvas pointers that the callback received for an earlier source are invalid from here on.
    kivo_free(task->canvas_buf);
    task->canvas_buf = static_cast<uint32_t*>(kivo_malloc(buf_size));
    // From bytes to pixels, at 4 bytes for each ARGB8888 pixel.
    task->canvas_stride = stride / 4;
    task->info.canvas_width = static_cast<int32_t>(width);
    task->info.canvas_height = static_cast<int32_t>(height);
    task->info.canvas_buf_size = buf_size;
    lottie_renderer_set_target(task->renderer, task->canvas_buf, task->canvas_stride, width, height);
    task->has_source = true;
    return true;
}

// Must run on the thread that will run the loop: its id is recorded here, and lottie_post uses it
// to refuse requests that would wait for themselves.
LottieService* lottie_service_alloc(void) {
    auto* service = static_cast<LottieService*>(kivo_malloc(sizeof(LottieService)));
    service->event_loop = kivo_event_loop_alloc();
    service->message_queue = kivo_message_queue_alloc(lottie_queue_size, sizeof(LottieServiceMessage));
    service->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    service->thread_id = kivo_thread_get_current_id();
    kivo_event_loop_subscribe_message_queue(
        service->event_loop, service->message_queue, KivoEventLoopEventIn, lottie_message_callback, service);
    return service;
}

// The queue is unsubscribed before it and the loop are freed. Tasks must be gone by then, since
// they hold timers of this loop and a pointer to the service.
void lottie_service_free(LottieService* service) {
    kivo_check(service);
    kivo_event_loop_unsubscribe(service->event_loop, service->message_queue);
    kivo_message_queue_free(service->message_queue);
    kivo_event_loop_free(service->event_loop);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(service);
}

extern "C" {

// The message and the result live on this stack frame, which works because lottie_post returns
// only after the handler has finished with them. The other calls below follow the same pattern.
LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context) {
    kivo_check(callback);
    LottieServiceTask* task = nullptr;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeAlloc;
    message.request.alloc.callback = callback;
    message.request.alloc.context = context;
    message.result = &task;
    lottie_post(service, &message);
    return task;
}

// No result pointer is set, and the free handler writes none. The handle is dead once this
// returns, even if a pended render keeps the memory a little longer.
void lottie_service_task_free(LottieServiceTask* task) {
    kivo_check(task);
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeFree;
    message.request.free.task = task;
    lottie_post(task->owner, &message);
}

bool lottie_service_task_set_source(LottieServiceTask* task, const char* path) {
    kivo_check(task);
    kivo_check(path);
    bool result = false;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeSetSource;
    message.request.set_source.task = task;
    message.request.set_source.path = path;
    message.result = &result;
    lottie_post(task->owner, &message);
    return result;
}

// `slot_json` is only borrowed: the service has finished reading it when the call returns.
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json) {
    kivo_check(task);
    kivo_check(slot_json);
    bool result = false;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeOverrideSlot;
    message.request.override_slot.task = task;
    message.request.override_slot.slot_json = slot_json;
    message.result = &result;
    lottie_post(task->owner, &message);
    return result;
}

bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info) {
    kivo_check(task);
    kivo_check(info);
    bool result = false;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeGetInfo;
    message.request.get_info.task = task;
    message.request.get_info.info = info;
    message.result = &result;
    lottie_post(task->owner, &message);
    return result;
}

// True says that a source is loaded and playback is set up, not that a picture has been delivered
// yet.
bool lottie_service_task_start(LottieServiceTask* task) {
    kivo_check(task);
    bool result = false;
    LottieServiceMessage message = {};
    message.type = LottieServiceRequestTypeStart;
    message.request.start.task = task;
    message.result = &result;
    lottie_post(task->owner, &message);
    return result;
}

int32_t lottie_srv(void* context) {
    (void)context;
    kivo_check(lottie_renderer_init());
    LottieService* service = lottie_service_alloc();
    // Published only after the queue is subscribed, so a client that finds the record can post at
    // once; its request waits in the queue until the loop runs.
    kivo_record_create(RECORD_LOTTIE, service);
    kivo_event_loop_run(service->event_loop);
    return 0;
}

} // extern "C"
