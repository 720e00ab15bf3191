/*
 * Keeps a stack of scene ids whose top is the current scene, and turns navigation calls into exit
 * and enter callbacks. A move runs the exit callback of the old scene first, then changes the
 * stack, then enters the new top if there is one, so each callback finds its own scene current.
 * Events go to the top scene alone, and a Back event it does not take pops the stack. Scene data
 * is allocated once with the manager and keeps its contents between visits.
 */
#include "scene_manager.h"

#include <kivo.h>

struct SceneManager {
    const SceneArray* scenes;
    // One block per scene id; null where the scene's data_size is 0.
    void** scene_data;
    uint32_t scene_count;
    uint32_t* scene_id_stack;
    // Ids in use. The current scene is at stack_size - 1, and 0 means there is none.
    size_t stack_size;
    size_t stack_capacity;
    void* context;
};

namespace {

// Does no range check: callers pass an id they have checked or one found on the stack.
const Scene* scene_manager_scene(SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

void scene_manager_enter(SceneManager* manager, uint32_t scene_id) {
    const Scene* scene = scene_manager_scene(manager, scene_id);
    if(scene->enter_callback) scene->enter_callback(manager->context);
}

void scene_manager_exit_current(SceneManager* manager) {
    if(manager->stack_size == 0) return;
    const Scene* scene = scene_manager_scene(manager, manager->scene_id_stack[manager->stack_size - 1]);
    if(scene->exit_callback) scene->exit_callback(manager->context);
}

void scene_manager_push(SceneManager* manager, uint32_t scene_id) {
    if(manager->stack_size == manager->stack_capacity) {
        // Capacity runs 0, 4, 8, 16. The start at 0 relies on the manager's zero-filled memory.
        size_t capacity = manager->stack_capacity ? manager->stack_capacity * 2 : 4;
        manager->scene_id_stack = static_cast<uint32_t*>(
            kivo_realloc(manager->scene_id_stack, capacity * sizeof(uint32_t)));
        manager->stack_capacity = capacity;
    }
    manager->scene_id_stack[manager->stack_size++] = scene_id;
}

// False also covers an empty stack and a scene without an event callback, which is what lets Back
// fall through to a pop.
bool scene_manager_send(SceneManager* manager, SceneManagerEventType type, uint32_t value) {
    if(manager->stack_size == 0) return false;
    const Scene* scene = scene_manager_scene(manager, manager->scene_id_stack[manager->stack_size - 1]);
    if(!scene->event_callback) return false;
    SceneManagerEvent event = {type, value};
    return scene->event_callback(&event, manager->context);
}

} // namespace

extern "C" {

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    kivo_check(scenes);
    kivo_check(scene_count > 0);
    auto* manager = static_cast<SceneManager*>(kivo_malloc(sizeof(SceneManager)));
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<void**>(kivo_malloc(scene_count * sizeof(void*)));
    for(uint32_t i = 0; i < scene_count; i++) {
        const Scene* scene = scenes[i];
        kivo_check(scene);
        // Zero-filled by the allocator; kept until the manager is freed.
        manager->scene_data[i] = scene->data_size ? kivo_malloc(scene->data_size) : nullptr;
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    kivo_check(manager);
    // Runs while the stack and the data are intact, so the callback can still fetch its data.
    // Scenes lower down had their exit when they were left.
    scene_manager_exit_current(manager);
    manager->stack_size = 0;
    for(uint32_t i = 0; i < manager->scene_count; i++) kivo_free(manager->scene_data[i]);
    kivo_free(manager->scene_data);
    kivo_free(manager->scene_id_stack);
    kivo_free(manager);
}

void* scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    kivo_check(manager);
    // The size test comes first so that an empty stack is never indexed.
    kivo_check(manager->stack_size > 0 && manager->scene_id_stack[manager->stack_size - 1] == scene_id);
    return manager->scene_data[scene_id];
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    kivo_check(manager);
    kivo_check(scene_id < manager->scene_count);
    // The old scene stays on the stack, to be entered again on return. With an empty stack this
    // does nothing, which is how the first scene starts.
    scene_manager_exit_current(manager);
    scene_manager_push(manager, scene_id);
    scene_manager_enter(manager, scene_id);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    kivo_check(manager);
    if(manager->stack_size == 0) return false;
    scene_manager_exit_current(manager);
    manager->stack_size--;
    // The last scene has been left and popped; nothing is entered, and false tells the caller so.
    if(manager->stack_size == 0) return false;
    scene_manager_enter(manager, manager->scene_id_stack[manager->stack_size - 1]);
    return true;
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    kivo_check(manager);
    if(scene_manager_send(manager, SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    kivo_check(manager);
    return scene_manager_send(manager, SceneManagerEventTypeCustom, event);
}

bool scene_manager_handle_tick_event(SceneManager* manager) {
    kivo_check(manager);
    return scene_manager_send(manager, SceneManagerEventTypeTick, 0);
}

bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id) {
    kivo_check(manager);
    kivo_check(scene_id < manager->scene_count);
    if(manager->stack_size == 0) return false;
    // Stops short of the top: with stack {0, 2}, scene 0 counts as previous but 2 does not.
    for(size_t i = 0; i + 1 < manager->stack_size; i++) {
        if(manager->scene_id_stack[i] == scene_id) return true;
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    kivo_check(manager);
    // The nearest occurrence below the current scene.
    size_t found = manager->stack_size > 0 ? manager->stack_size - 1 : 0;
    bool present = false;
    while(found > 0 && !present) {
        found--;
        present = manager->scene_id_stack[found] == scene_id;
    }
    if(!present) return false;
    scene_manager_exit_current(manager);
    // Cuts the match off too, and the push puts it back. With stack {0, 3, 1, 2} and id 3, found
    // ends at 1, the size becomes 1 and the push gives {0, 3}.
    manager->stack_size = found;
    scene_manager_push(manager, scene_id);
    scene_manager_enter(manager, scene_id);
    return true;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    kivo_check(manager);
    kivo_check(scene_id < manager->scene_count);
    if(manager->stack_size == 0) return false;
    scene_manager_exit_current(manager);
    // The depth stays the same, so going back later skips the replaced scene.
    manager->scene_id_stack[manager->stack_size - 1] = scene_id;
    scene_manager_enter(manager, scene_id);
    return true;
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    kivo_check(manager);
    kivo_check(manager->stack_size > 0);
    return manager->scene_id_stack[manager->stack_size - 1];
}

const Scene* scene_manager_get_current_scene(SceneManager* manager) {
    kivo_check(manager);
    if(manager->stack_size == 0) return nullptr;
    return scene_manager_scene(manager, manager->scene_id_stack[manager->stack_size - 1]);
}

} // extern "C"
