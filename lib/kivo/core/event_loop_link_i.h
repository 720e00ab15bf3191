#pragma once
/* Contracts through which an event loop reads the level of each object type. */
#include "event_loop_link.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const KivoEventLoopContract kivo_message_queue_contract;
extern const KivoEventLoopContract kivo_semaphore_contract;
extern const KivoEventLoopContract kivo_stream_buffer_contract;
extern const KivoEventLoopContract kivo_event_flag_contract;

#ifdef __cplusplus
}
#endif
