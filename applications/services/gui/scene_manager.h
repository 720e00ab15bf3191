#pragma once
/* Scene manager: a stack of scene ids for applications with several screens.
 * It does no drawing itself; each scene builds and frees its own widgets. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef struct {
    void (*enter_callback)(void* context);
    void (*exit_callback)(void* context);
    bool (*event_callback)(const SceneManagerEvent* event, void* context);
    size_t data_size;
} Scene;

/* The application's table of scenes, indexed by scene id. */
typedef const Scene* const SceneArray;

typedef struct SceneManager SceneManager;

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);
void scene_manager_free(SceneManager* manager);

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
bool scene_manager_previous_scene(SceneManager* manager);
bool scene_manager_handle_back_event(SceneManager* manager);
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
/* Gives the current scene a Tick event; false with no current scene. */
bool scene_manager_handle_tick_event(SceneManager* manager);
bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id);
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
/* The current scene's id; check scene_manager_get_current_scene first (fatal with an empty stack). */
uint32_t scene_manager_get_current_scene_id(SceneManager* manager);
const Scene* scene_manager_get_current_scene(SceneManager* manager);

#ifdef __cplusplus
}
#endif
