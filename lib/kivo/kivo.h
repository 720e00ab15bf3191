#pragma once
/* The core runtime in one include. */
#include <core/base.h>
#include <core/check.h>
#include <core/critical.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_link.h>
#include <core/kernel.h>
#include <core/kivo_state.h>
#include <core/kivo_stdio.h>
#include <core/kivo_string.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>
#include <core/timer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core set-up before the scheduler exists: scrub queue, logging, records. */
void kivo_init(void);
/* Starts the scheduler; returns only on the host when `block` is false. */
void kivo_run(void);
/* Tests: start the scheduler and go on as a thread of the host. */
void kivo_run_detached(void);

#ifdef __cplusplus
}
#endif
