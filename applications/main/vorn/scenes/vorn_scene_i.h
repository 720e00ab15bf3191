/*
 * Gives the scenes typed access to their context and data, a scoped GUI lock and short event
 * tests.
 */
#pragma once
/* What the scenes share: the application, the GUI lock and their keys. */
#include "../vorn_app_i.h"

#include <widget_i.h>

namespace vorn_scene {

inline VornApp* app_of(void* context) {
    return static_cast<VornApp*>(context);
}

// Unlocks at the end of its scope, early returns included. Not copyable, as a second copy would
// unlock twice.
class GuiLock {
public:
    explicit GuiLock(VornApp* app)
        : gui_(app->gui) {
        gui_lock(gui_);
    }
    ~GuiLock() {
        gui_unlock(gui_);
    }
    GuiLock(const GuiLock&) = delete;
    GuiLock& operator=(const GuiLock&) = delete;

private:
    Gui* gui_;
};

inline GuiLayer* main_layer(VornApp* app) {
    return gui_get_layer(app->gui, GuiLayerIdMain);
}

inline bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

inline bool is_back(const SceneManagerEvent* event) {
    return event->type == SceneManagerEventTypeBack;
}

/* The scene's data in the scene manager. */
template <typename Data>
Data* data_of(VornApp* app, VornAppSceneId scene) {
    return static_cast<Data*>(scene_manager_get_scene_data(app->scene_manager, scene));
}

// Keeps a total of 0 from being shown, or from wrapping to 4294967295 in count - 1.
inline uint32_t cycles_or_one(uint32_t count) {
    return count ? count : 1;
}

} // namespace vorn_scene
