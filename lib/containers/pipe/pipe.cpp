/*
 * Builds a two-way byte channel from two stream buffers, crossed so that what one side sends is
 * what the other receives. Both sides point to one shared block whose semaphores hold 1 while the
 * pipe is open and drop to 0 when either side is freed, so the count itself is the open or broken
 * state. Sending and receiving wait in short slices and look at that state after a slice that
 * moved nothing. Callbacks can be set only while a side is attached to an event loop, and a side
 * must be detached before it is freed.
 */
#include "pipe.h"

#include <core/check.h>
#include <core/memmgr.h>
#include <core/mutex.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <new>
#include <string.h>

/* How long a blocked reader or writer waits before it looks whether the
 * other side went away. */
#define PIPE_STATE_CHECK_PERIOD 100U

namespace {

/* Common to both sides: each side holds one instance semaphore; the first
 * side freed takes both, which breaks the pipe and wakes the broken
 * subscribers (Out on their own semaphore). */
struct PipeShared {
    // Alice's semaphore, and also the one pipe_state reads for both roles.
    KivoSemaphore* instance_count;
    KivoSemaphore* bobs_instance_count;
    // Held while both semaphores are taken, so that two sides freed at the same moment cannot end
    // up with one each.
    KivoMutex* state_transition;
};

} // namespace

struct PipeSide {
    PipeRole role;
    PipeShared* shared;
    // The same buffer as the other side's `receiving`.
    KivoStreamBuffer* sending;
    KivoStreamBuffer* receiving;
    // Null while detached. Attaching and freeing insist on null, the callback setters on a loop.
    KivoEventLoop* event_loop;
    void* callback_context;
    PipeSideDataArrivedCallback on_data_arrived;
    PipeSideSpaceFreedCallback on_space_freed;
    PipeSideBrokenCallback on_pipe_broken;
    uint32_t state_check_period;
};

namespace {

PipeSide* side_alloc(PipeRole role, PipeShared* shared, KivoStreamBuffer* sending, KivoStreamBuffer* receiving) {
    // The parentheses zero the fields not set below, so a new side starts detached and without
    // callbacks. Memory and construction are separate here, which is why pipe_free calls the
    // destructor and kivo_free itself.
    auto* side = new(kivo_malloc(sizeof(PipeSide))) PipeSide();
    side->role = role;
    side->shared = shared;
    side->sending = sending;
    side->receiving = receiving;
    side->state_check_period = PIPE_STATE_CHECK_PERIOD;
    return side;
}

// Each side watches a semaphore of its own, so the two broken subscriptions do not meet on one
// object.
KivoSemaphore* own_instance_semaphore(PipeSide* pipe) {
    return pipe->role == PipeRoleAlice ? pipe->shared->instance_count : pipe->shared->bobs_instance_count;
}

// The setters add In or Out themselves; a direction passed by the caller would widen the
// subscription.
void check_flags_only(KivoEventLoopEvent event_flags) {
    kivo_check((event_flags & KivoEventLoopEventMask) == 0);
}

void unsubscribe_if_present(PipeSide* pipe, void* object) {
    if(kivo_event_loop_is_subscribed(pipe->event_loop, object)) {
        kivo_event_loop_unsubscribe(pipe->event_loop, object);
    }
}

// The callback needs no null test: the setter subscribes this function only along with a non-null
// callback and unsubscribes it before changing the pointer.
void on_receive_buffer(void* object, void* context) {
    KIVO_UNUSED(object);
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_data_arrived(pipe, pipe->callback_context);
}

void on_instance_semaphore(void* object, void* context) {
    KIVO_UNUSED(object);
    auto* pipe = static_cast<PipeSide*>(context);
    pipe->on_pipe_broken(pipe, pipe->callback_context);
}

void stdout_write(const char* data, size_t size, void* context) {
    pipe_send(static_cast<PipeSide*>(context), data, size);
}

size_t stdin_read(char* buffer, size_t size, uint32_t timeout, void* context) {
    // A pipe reader waits for the full count or a broken pipe.
    KIVO_UNUSED(timeout);
    return pipe_receive(static_cast<PipeSide*>(context), buffer, size);
}

/* Forwards to `dest` when there is one; false on a short write. */
bool forward(PipeSide* dest, const void* data, size_t length) {
    // Lets pipe_copy_until throw data away without a special case.
    if(!dest) return true;
    return pipe_send(dest, data, length) == length;
}

} // namespace

extern "C" {

PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings, PipeSideReceiveSettings bobs_settings) {
    auto* shared = new(kivo_malloc(sizeof(PipeShared))) PipeShared();
    shared->instance_count = kivo_semaphore_alloc(1, 1);
    shared->bobs_instance_count = kivo_semaphore_alloc(1, 1);
    shared->state_transition = kivo_mutex_alloc(KivoMutexTypeNormal);

    // Buffers are named after their reader: Alice's capacity limits how much Bob can send ahead of
    // her reading.
    KivoStreamBuffer* alices = kivo_stream_buffer_alloc(alices_settings.capacity, alices_settings.trigger_level);
    KivoStreamBuffer* bobs = kivo_stream_buffer_alloc(bobs_settings.capacity, bobs_settings.trigger_level);

    PipeSideBundle bundle;
    bundle.alices_side = side_alloc(PipeRoleAlice, shared, bobs, alices);
    bundle.bobs_side = side_alloc(PipeRoleBob, shared, alices, bobs);
    return bundle;
}

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level) {
    PipeSideReceiveSettings settings = {capacity, trigger_level};
    return pipe_alloc_ex(settings, settings);
}

void pipe_free(PipeSide* pipe) {
    kivo_check(pipe);
    // An attached loop could still call back with a pointer to this side after it is gone.
    kivo_check(!pipe->event_loop);
    PipeShared* shared = pipe->shared;

    kivo_check(kivo_mutex_acquire(shared->state_transition, KivoWaitForever) == KivoStatusOk);
    // The zero timeout turns the two attempts into a question. The first side freed finds both
    // counts at 1 and takes them; the second finds both at 0, so `alices_taken` is false and it
    // does the cleanup.
    bool alices_taken = kivo_semaphore_acquire(shared->instance_count, 0) == KivoStatusOk;
    bool bobs_taken = kivo_semaphore_acquire(shared->bobs_instance_count, 0) == KivoStatusOk;
    kivo_check(alices_taken == bobs_taken);
    // The side that took the semaphores touches nothing shared after this, because the other side
    // may free the block as soon as it gets the mutex.
    kivo_check(kivo_mutex_release(shared->state_transition) == KivoStatusOk);

    if(!alices_taken) {
        // The other side is already gone: this side releases everything.
        kivo_stream_buffer_free(pipe->sending);
        kivo_stream_buffer_free(pipe->receiving);
        kivo_semaphore_free(shared->instance_count);
        kivo_semaphore_free(shared->bobs_instance_count);
        kivo_mutex_free(shared->state_transition);
        shared->~PipeShared();
        kivo_free(shared);
    }
    // The first side freed skips to here and leaves the buffers alone, since the remaining side
    // still uses them.
    pipe->~PipeSide();
    kivo_free(pipe);
}

PipeState pipe_state(PipeSide* pipe) {
    kivo_check(pipe);
    // One semaphore answers for both sides because pipe_free takes the two together.
    return kivo_semaphore_get_count(pipe->shared->instance_count) == 1 ? PipeStateOpen : PipeStateBroken;
}

size_t pipe_send(PipeSide* pipe, const void* data, size_t length) {
    kivo_check(pipe);
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while(sent < length) {
        size_t written =
            kivo_stream_buffer_send(pipe->sending, bytes + sent, length - sent, pipe->state_check_period);
        sent += written;
        // There is no overall timeout: while the pipe is open and the other side does not read,
        // this keeps waiting.
        if(written == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return sent;
}

size_t pipe_receive(PipeSide* pipe, void* data, size_t length) {
    kivo_check(pipe);
    auto* bytes = static_cast<uint8_t*>(data);
    size_t received = 0;
    while(received < length) {
        size_t read =
            kivo_stream_buffer_receive(pipe->receiving, bytes + received, length - received, pipe->state_check_period);
        received += read;
        // Testing only after an empty read hands over stored bytes first. With 8 asked, 3 stored
        // and the other side gone, the reads give 3 and then 0, and 3 is returned.
        if(read == 0 && pipe_state(pipe) == PipeStateBroken) break;
    }
    return received;
}

size_t pipe_bytes_available(PipeSide* pipe) {
    kivo_check(pipe);
    return kivo_stream_buffer_bytes_available(pipe->receiving);
}

size_t pipe_spaces_available(PipeSide* pipe) {
    kivo_check(pipe);
    return kivo_stream_buffer_spaces_available(pipe->sending);
}

void pipe_install_as_stdio(PipeSide* pipe) {
    kivo_check(pipe);
    // The thread's callbacks hold this pointer, so the side must outlive their use.
    kivo_thread_set_stdout_callback(stdout_write, pipe);
    kivo_thread_set_stdin_callback(stdin_read, pipe);
}

void pipe_attach_to_event_loop(PipeSide* pipe, KivoEventLoop* loop) {
    kivo_check(pipe);
    kivo_check(loop);
    kivo_check(!pipe->event_loop);
    pipe->event_loop = loop;
}

void pipe_detach_from_event_loop(PipeSide* pipe) {
    kivo_check(pipe);
    kivo_check(pipe->event_loop);
    // The loop pointer is needed for these calls and is cleared last. Attaching again restores no
    // subscription; the callbacks have to be set anew.
    unsubscribe_if_present(pipe, pipe->receiving);
    unsubscribe_if_present(pipe, pipe->sending);
    unsubscribe_if_present(pipe, own_instance_semaphore(pipe));
    pipe->event_loop = nullptr;
}

void pipe_set_callback_context(PipeSide* pipe, void* context) {
    kivo_check(pipe);
    pipe->callback_context = context;
}

void pipe_set_data_arrived_callback(
    PipeSide* pipe,
    PipeSideDataArrivedCallback callback,
    KivoEventLoopEvent event_flags) {
    kivo_check(pipe);
    kivo_check(pipe->event_loop);
    check_flags_only(event_flags);
    // Drops the old subscription first, so a replacement does not subscribe the buffer twice and a
    // null callback simply ends here.
    unsubscribe_if_present(pipe, pipe->receiving);
    pipe->on_data_arrived = callback;
    if(callback) {
        kivo_event_loop_subscribe_stream_buffer(
            pipe->event_loop,
            pipe->receiving,
            static_cast<KivoEventLoopEvent>(KivoEventLoopEventIn | event_flags),
            on_receive_buffer,
            pipe);
    }
}

void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, KivoEventLoopEvent event_flags) {
    kivo_check(pipe);
    kivo_check(pipe->event_loop);
    check_flags_only(event_flags);
    KivoSemaphore* instance = own_instance_semaphore(pipe);
    unsubscribe_if_present(pipe, instance);
    pipe->on_pipe_broken = callback;
    if(callback) {
        kivo_event_loop_subscribe_semaphore(
            pipe->event_loop,
            instance,
            static_cast<KivoEventLoopEvent>(KivoEventLoopEventOut | event_flags),
            on_instance_semaphore,
            pipe);
    }
}

bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator) {
    kivo_check(source);
    kivo_check(terminator);
    size_t length = strlen(terminator);
    size_t matched = 0;
    // An empty terminator matches at once, and nothing is read.
    while(matched < length) {
        char byte;
        // Reading single bytes leaves whatever follows the terminator in `source` for the next
        // reader.
        if(pipe_receive(source, &byte, 1) != 1) return false;
        if(byte == terminator[matched]) {
            matched++;
            continue;
        }
        // Mismatch: what matched so far was data after all.
        if(!forward(dest, terminator, matched)) return false;
        if(byte == terminator[0]) {
            matched = 1;
        } else {
            matched = 0;
            if(!forward(dest, &byte, 1)) return false;
        }
    }
    return true;
}

} // extern "C"
