#pragma once
/* The status bar: a column of icons at the back display's right edge
 * (Bluetooth, Wi-Fi, sound, USB, battery with its charge), on the GUI's
 * system layer. It only listens; its record "status_bar" has no operations. */
#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STATUS_BAR "status_bar"

/* Service thread entry; never returns. */
int32_t status_bar_srv(void* context);

#ifdef __cplusplus
}
#endif
