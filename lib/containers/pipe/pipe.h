#pragma once
/* Pipes: a two-sided byte channel between Alice and Bob. Each side reads
 * its own stream buffer and writes into the other's. When one side is freed
 * the pipe is broken: blocked readers and writers on the other side return
 * short counts within the state check period, and its broken callback runs.
 * Exactly one thread reads and one writes each direction. */
#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    PipeRoleAlice = 0,
    PipeRoleBob = 1,
} PipeRole;

typedef enum {
    PipeStateOpen = 0,
    PipeStateBroken = 1,
} PipeState;

typedef struct {
    size_t capacity;
    /* Bytes that must be stored before a blocked reader of this side wakes. */
    size_t trigger_level;
} PipeSideReceiveSettings;

typedef struct PipeSide PipeSide;

typedef struct {
    PipeSide* alices_side;
    PipeSide* bobs_side;
} PipeSideBundle;

typedef void (*PipeSideDataArrivedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideSpaceFreedCallback)(PipeSide* pipe, void* context);
typedef void (*PipeSideBrokenCallback)(PipeSide* pipe, void* context);

PipeSideBundle pipe_alloc(size_t capacity, size_t trigger_level);
PipeSideBundle pipe_alloc_ex(PipeSideReceiveSettings alices_settings, PipeSideReceiveSettings bobs_settings);
/* The first side freed breaks the pipe; the second releases everything. The
 * side must be detached from its event loop. */
void pipe_free(PipeSide* pipe);

PipeState pipe_state(PipeSide* pipe);

/* Returns the bytes written; fewer than `length` only when the pipe broke. */
size_t pipe_send(PipeSide* pipe, const void* data, size_t length);
/* Returns once `length` bytes arrived; fewer only when the pipe broke. */
size_t pipe_receive(PipeSide* pipe, void* data, size_t length);
size_t pipe_bytes_available(PipeSide* pipe);
size_t pipe_spaces_available(PipeSide* pipe);

/* Makes this side the calling thread's standard output and input. */
void pipe_install_as_stdio(PipeSide* pipe);

void pipe_attach_to_event_loop(PipeSide* pipe, KivoEventLoop* loop);
void pipe_detach_from_event_loop(PipeSide* pipe);
void pipe_set_callback_context(PipeSide* pipe, void* context);
/* `event_flags`: only Edge / Once, no direction. A null callback removes it. */
void pipe_set_data_arrived_callback(
    PipeSide* pipe,
    PipeSideDataArrivedCallback callback,
    KivoEventLoopEvent event_flags);
void pipe_set_broken_callback(PipeSide* pipe, PipeSideBrokenCallback callback, KivoEventLoopEvent event_flags);

/* Copies `source` to `dest` (which may be null) until `terminator` has been
 * read; the terminator itself is not forwarded. False when `source` broke or
 * `dest` took less than asked. */
bool pipe_copy_until(PipeSide* source, PipeSide* dest, const char* terminator);

#ifdef __cplusplus
}
#endif
