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
void kivo_record_close(const char* name);
bool kivo_record_destroy(const char* name);
bool kivo_record_exists(const char* name);

#ifdef __cplusplus
}
#endif
