/*
 * Expands the scene list into a table checked to hold VornAppSceneCount entries.
 */
#include "vorn_scene.h"

#define VORN_SCENE_ROW(Name, name) &vorn_scene_##name,
const SceneArray vorn_scene_table[] = {VORN_SCENES(VORN_SCENE_ROW)};
#undef VORN_SCENE_ROW

static_assert(sizeof(vorn_scene_table) / sizeof(vorn_scene_table[0]) == VornAppSceneCount);
