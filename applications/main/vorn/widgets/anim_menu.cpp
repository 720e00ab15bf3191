/*
 * Runs a two-item menu as frame ranges of a single animation. The input callback on the image's
 * base turns short key presses into moves between the items or into a call of the owner's callback
 * with the current index. Both range functions derive their frames from the two lengths given with
 * the source, so a source has to be set before the menu can move.
 */
#include "anim_menu.h"

#include "vorn_widget_i.h"

#include <anim_image.h>

using namespace vorn_widget;

struct AnimMenu {
    AnimImage* anim;
    uint32_t idle_frames;
    uint32_t transition_frames;
    uint32_t index;
    AnimMenuCallback callback;
    void* context;
};

namespace {

// Plays the way out of the current item once, then loops the idle frames of the target. With 10
// idle and 5 transition frames, going from 0 to 1 plays 10 to 14, then loops 15 to 24. The way out
// depends on the old index, so it is worked out before the index changes.
void move_to(AnimMenu* menu, uint32_t to) {
    AnimMenuRange away = anim_menu_transition_range(menu->index, menu->idle_frames, menu->transition_frames);
    AnimMenuRange idle = anim_menu_idle_range(to, menu->idle_frames, menu->transition_frames);
    anim_image_set_range(menu->anim, away.begin, away.end, false, false);
    anim_image_set_range(menu->anim, idle.begin, idle.end, true, true);
    anim_image_start(menu->anim);
    // Changes at once, not when the animation arrives: OK pressed during the move already reports
    // the new item.
    menu->index = to;
}

bool input_feed(Widget* widget, const InputEvent* event) {
    auto* menu = static_cast<AnimMenu*>(lv_obj_get_user_data(obj(widget)));
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    // Up leads only from 0 to 1 and Down only back, with no wrap-around. At the end of the menu
    // the key still counts as handled.
    case InputKeyUp:
        if(menu->index == 0 && menu->idle_frames) move_to(menu, 1);
        return true;
    case InputKeyDown:
        if(menu->index == 1 && menu->idle_frames) move_to(menu, 0);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(menu->context, menu->index);
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

AnimMenuRange anim_menu_idle_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames) {
    uint32_t begin = index * (idle_frames + transition_frames);
    return {begin, begin + idle_frames - 1};
}

// With 10 idle and 5 transition frames, item 0 gives 10 to 14 and item 1 gives 25 to 29.
AnimMenuRange anim_menu_transition_range(uint32_t index, uint32_t idle_frames, uint32_t transition_frames) {
    return {idle_frames + index * (idle_frames + transition_frames), (index + 1) * (idle_frames + transition_frames) - 1};
}

AnimMenu* anim_menu_alloc(Widget* parent) {
    auto* menu = static_cast<AnimMenu*>(kivo_malloc(sizeof(AnimMenu)));
    menu->anim = anim_image_alloc(parent);
    Widget* base = anim_image_get_base(menu->anim);
    // input_feed finds the menu again through this pointer.
    lv_obj_set_user_data(obj(base), menu);
    widget_set_input_feed_callback(base, input_feed);
    return menu;
}

void anim_menu_free(AnimMenu* menu) {
    kivo_check(menu);
    anim_image_free(menu->anim);
    kivo_free(menu);
}

Widget* anim_menu_get_base(AnimMenu* menu) {
    kivo_check(menu);
    return anim_image_get_base(menu->anim);
}

bool anim_menu_set_source(AnimMenu* menu, const char* path, uint32_t idle_frames, uint32_t transition_frames) {
    kivo_check(menu);
    kivo_check(path);
    // Both ends of a range are inclusive, so a length of zero would put the end before the
    // beginning.
    kivo_check(idle_frames > 0 && transition_frames > 0);
    menu->idle_frames = idle_frames;
    menu->transition_frames = transition_frames;
    menu->index = 0;
    // A failed load is only reported: the lengths, index and range are set all the same.
    bool loaded = anim_image_set_source(menu->anim, path);
    AnimMenuRange idle = anim_menu_idle_range(0, idle_frames, transition_frames);
    anim_image_set_range(menu->anim, idle.begin, idle.end, true, false);
    return loaded;
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    kivo_check(menu);
    menu->callback = callback;
    menu->context = context;
}

uint32_t anim_menu_get_index(AnimMenu* menu) {
    kivo_check(menu);
    return menu->index;
}

} // extern "C"
