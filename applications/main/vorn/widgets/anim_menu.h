#pragma once
/* AnimMenu: a two-item menu drawn by one animation file: for each item its
 * idle frames, then the frames of the move away from it. */
#include <stdbool.h>
#include <stdint.h>
#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimMenu AnimMenu;
typedef void (*AnimMenuCallback)(void* context, uint32_t index);

typedef struct {
    uint32_t begin;
    uint32_t end; /* inclusive */
} AnimMenuRange;

AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);
/* Loads the file and loops item 0's idle frames; false when it did not load. */
bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames, uint32_t transition_frames);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);
uint32_t anim_menu_get_index(AnimMenu* menu);
AnimMenuRange anim_menu_idle_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames);
AnimMenuRange anim_menu_transition_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames);

#ifdef __cplusplus
}
#endif
