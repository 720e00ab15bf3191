#pragma once
/* The focus application's scenes, in the order of its scene table. */
#include <scene_manager.h>

#define VORN_SCENES(X)                                                          \
    X(Start, start)                                                             \
    X(Overview, overview)                                                       \
    X(Timer, timer)                                                             \
    X(Next, next)                                                               \
    X(Progress, progress)                                                       \
    X(Ending, ending)                                                           \
    X(Finish, finish)                                                           \
    X(Setup, setup)                                                             \
    X(SetupTimer, setup_timer)                                                  \
    X(SetupTheme, setup_theme)                                                  \
    X(ShowTimer, show_timer)

typedef enum {
#define VORN_SCENE_ID(Name, name) VornAppScene##Name,
    VORN_SCENES(VORN_SCENE_ID)
#undef VORN_SCENE_ID
        VornAppSceneCount,
} VornAppSceneId;

/* Each scene's handlers and the size of its data, in its own file. */
#define VORN_SCENE_DECLARE(Name, name) extern const Scene vorn_scene_##name;
VORN_SCENES(VORN_SCENE_DECLARE)
#undef VORN_SCENE_DECLARE

extern const SceneArray vorn_scene_table[];

/* What an editor of that range and step shows for a configured value it
 * cannot hold: clamped into the range, then the nearest step. */
int32_t vorn_scene_setup_timer_editor_value(uint32_t value, int32_t min, int32_t max, int32_t step);

/* The timer label's show and hide cycle with a theme's picture at work:
 * what a tick at `elapsed_s` does, with the cycle's reference point. */
typedef enum {
    VornLabelCycleNone = 0,
    VornLabelCycleShow = 1,
    /* Hide, and the reference point becomes the elapsed time. */
    VornLabelCycleHide = 2,
} VornLabelCycle;

VornLabelCycle vorn_scene_timer_label_cycle(uint32_t elapsed_s, uint32_t reference_s, uint32_t remain_s);

/* Whether the timer screen shows its time label (false on another screen). */
typedef struct VornApp VornApp;
bool vorn_scene_timer_label_is_shown(VornApp* app);
