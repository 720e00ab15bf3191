#pragma once
/* The Lottie service: renders vector animations (Lottie JSON files) on a
 * thread of its own, so that rasterising never runs on the GUI thread. Each
 * task renders one animation into its own ARGB8888 (premultiplied) buffer at
 * the file's frame rate and hands every frame to its callback, on the
 * service's thread. Published as the record "lottie". */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOTTIE "lottie"

typedef struct LottieService LottieService;
typedef struct LottieServiceTask LottieServiceTask;

/* Called on the service's thread after every rendered frame; false when the
 * frame could not be shown (it is rendered again if no later frame follows). */
typedef bool (*LottieServiceTaskCallback)(const void* canvas_buf, void* context);

typedef struct {
    int32_t canvas_width;
    int32_t canvas_height;
    size_t canvas_buf_size; /* bytes */
} LottieServiceTaskInfo;

/* Every call waits until the service has handled it. */
LottieServiceTask* lottie_service_task_alloc(LottieService* service, LottieServiceTaskCallback callback, void* context);
/* No callback runs once this returns. */
void lottie_service_task_free(LottieServiceTask* task);
/* Loads a file (a storage path); stops the task until it is started again. */
bool lottie_service_task_set_source(LottieServiceTask* task, const char* path);
/* Replaces the applied slot values with those of `slot_json`, an object of
 * slot ids: { "<id>": { "p": { "a": 0, "k": <value> } } }. False when the
 * text is not such an object or the animation cannot take it; no slot is
 * applied then. */
bool lottie_service_task_override_slot(LottieServiceTask* task, const char* slot_json);
/* False until a source is set. */
bool lottie_service_task_get_info(LottieServiceTask* task, LottieServiceTaskInfo* info);
/* Renders the first frame at once and then at the file's frame rate (a
 * single-frame file only once); false until a source is set. */
bool lottie_service_task_start(LottieServiceTask* task);

/* Service thread entry; never returns. */
int32_t lottie_srv(void* context);

#ifdef __cplusplus
}
#endif
