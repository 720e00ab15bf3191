#pragma once
/* The host port's own functions, beyond the kernel port that every board
 * implements (core/port.h): the simulated interrupt context of host threads, the
 * simulated board's halt handler, the heap size option, the test clock and
 * what tests watch of a task. For the simulated board and tests only;
 * firmware and the core runtime never include it. */
#include <core/port.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Simulated interrupt context of the calling host thread. */
void kivo_port_isr_enter(const char* name, uint32_t number);
void kivo_port_isr_exit(void);

/* A handler that runs first when the port halts (the board's watchdog). */
void kivo_port_set_halt_handler(void (*handler)(void));

/* Sets the firmware heap size; only before kivo_port_init. */
void kivo_port_set_heap_size(size_t size);

/* Test clock: while manual, the tick only moves through advance. */
void kivo_port_clock_set_manual(bool manual);
bool kivo_port_clock_is_manual(void);
void kivo_port_clock_advance(uint32_t ticks);

/* True once the task waits inside the kernel and has looked at every wake it was given: a task
 * woken and not yet run is not blocked (tests poll this before moving the test clock). */
bool kivo_port_task_is_blocked(KivoPortTask* task);

#ifdef __cplusplus
}
#endif
