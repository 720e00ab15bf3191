#pragma once
/* The record registry: shared objects published under constant names.
 * Opening a record that does not exist yet waits until its owner creates it. */
#include "base.h"

#ifdef __cplusplus
extern "C" {
#endif

void kivo_record_init(void);
void kivo_record_create(const char* name, void* data);
void* kivo_record_open(const char* name);
/* Open that waits at most `timeout` ticks (0: only if it exists now); null
 * when the record is not there by then, and then nothing stays open. For
 * records that may go away between a check and an open. */
void* kivo_record_open_timeout(const char* name, uint32_t timeout);
void kivo_record_close(const char* name);
bool kivo_record_destroy(const char* name);
bool kivo_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
