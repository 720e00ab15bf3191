#pragma once
/* One check of the update directory at a time, on the thread
 * "UpdateChecker": download, parse, report through a callback (on that
 * thread). */
#include "update_directory.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdateChecker UpdateChecker;
typedef void (*UpdateCheckerCallback)(bool success, void* context);

UpdateChecker* update_checker_alloc(void);
/* Waits for a running check. */
void update_checker_free(UpdateChecker* checker);
/* False when a check runs already. */
bool update_checker_start(
    UpdateChecker* checker, const char* url, const char* channel_id, UpdateCheckerCallback callback, void* context);
bool update_checker_is_running(UpdateChecker* checker);
/* Joins the ended check's thread; call after its callback. */
void update_checker_join(UpdateChecker* checker);
/* The last check's pick (empty fields when none). */
const UpdateMetadata* update_checker_get_result(UpdateChecker* checker);
/* Whether the last successful check picked a version. */
bool update_checker_has_result(UpdateChecker* checker);

#ifdef __cplusplus
}
#endif
