#pragma once
/* The toolkit's operating-system glue: its global lock is a recursive runtime
 * mutex (so threads waiting for it are seen by the kernel and the test clock),
 * its clock is the kernel tick and its delay the kernel delay, and decoded
 * pictures live on the firmware heap, within a limit. */
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the lock, tick and delay. Call once, right after lv_init(). */
void lv_kivo_os_init(void);
/* Removes the lock and frees it; the toolkit must no longer be in use. */
void lv_kivo_os_deinit(void);

#ifdef __cplusplus
}
#endif
