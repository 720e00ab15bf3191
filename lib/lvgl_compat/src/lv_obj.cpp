// Objects: classes, creation and deletion, the tree, events, flags and states.
#include <algorithm>

#include "lv_internal.hpp"

using lvc::attr;
using lvc::g;

// Declared ahead because the class table below needs their addresses.
static void lv_obj_constructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_destructor(const lv_obj_class_t * class_p, lv_obj_t * obj);
static void lv_obj_event(const lv_obj_class_t * class_p, lv_event_t * e);

// The root of the class tree: its null base_class ends each walk up a class chain. Its editable
// and group_def settings are explicit rather than inherited, so lv_obj_is_editable and
// lv_obj_is_group_def find an answer here at the latest. C++ wants these initialisers in the order
// of the struct's members.
const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = lv_obj_constructor,
    .destructor_cb = lv_obj_destructor,
    .event_cb = lv_obj_event,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = 0,
};

/* ---- creation ---- */
lv_obj_t * lv_obj_create(lv_obj_t * parent)
{
    // Creation takes two steps: the first allocates and links the object, the second styles and
    // constructs it. A null from the first step passes through, since lv_obj_class_init_obj
    // ignores null.
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Allocates an object of the given class and links it under its parent, or makes it a screen of
// the default display when parent is null. No constructor has run yet on return, so
// lv_obj_class_init_obj must follow. Returns null for a screen when there is no display.
lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent)
{
    uint32_t size = 0;
    // A class that leaves instance_size at 0 takes the size of its nearest base that sets one.
    for(const lv_obj_class_t * c = class_p; c && size == 0; c = c->base_class) size = c->instance_size;
    // The zeroed memory gives is_deleting, state and the other plain fields their starting values.
    auto * obj = static_cast<lv_obj_t *>(lv_malloc_zeroed(std::max<uint32_t>(size, sizeof(lv_obj_t))));
    obj->class_p = class_p;
    obj->parent = parent;
    // Kept in a separate block made with new, because it holds C++ containers whose constructors
    // must run; zeroed raw memory would not do for them.
    obj->spec_attr = new lv_obj_spec_attr_t;
    if(parent == nullptr) {
        lv_display_t * disp = lv_display_get_default();
        if(!disp) {
            LV_LOG_WARN("No display created yet. No place to assign the new screen");
            // Each part is released the way it was obtained: delete for the new, lv_free for the
            // lv_malloc_zeroed.
            delete obj->spec_attr;
            lv_free(obj);
            return nullptr;
        }
        // The display is recorded on the screen alone; lv_obj_get_display climbs to the screen to
        // find it.
        attr(obj).disp = disp;
        disp->screens.push_back(obj);
        // Corners are inclusive, hence the - 1: a resolution of 480 gives x from 0 to 479.
        obj->coords = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    }
    else {
        // A new child goes last, the same place lv_obj_move_foreground moves a child to.
        attr(parent).children.push_back(obj);
    }
    return obj;
}

// Runs the constructors from the root class down to the object's own class. The class_p argument
// stays the most derived class throughout, while obj->class_p changes to match the level being
// built. For a class B based on lv_obj_class, lv_obj_constructor runs first with obj->class_p at
// the base, then B's constructor with it back at B.
static void construct(lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    const lv_obj_class_t * own = obj->class_p;
    if(own->base_class) {
        // Base classes construct first and must not see the descendant's methods.
        obj->class_p = own->base_class;
        construct(obj, class_p);
        // Must be restored before this level's constructor, so that events sent from there reach
        // this class's own handler.
        obj->class_p = own;
    }
    if(own->constructor_cb) own->constructor_cb(class_p, obj);
}

// Completes an object from lv_obj_class_create_obj: theme, constructors, one style refresh, group
// membership, then the events. The events come last so that their handlers meet a finished object.
void lv_obj_class_init_obj(lv_obj_t * obj)
{
    if(!obj) return;
    lv_obj_mark_layout_as_dirty(obj);
    // The theme and the constructors may add many styles; with refreshing off, the single
    // lv_obj_refresh_style below covers them together. The switch takes no object, so it has to be
    // turned on again before leaving.
    lv_obj_enable_style_refresh(false);
    // Runs while obj->class_p is still the most derived class; construct changes it temporarily.
    lv_theme_apply(obj);
    construct(obj, obj->class_p);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_refresh_self_size(obj);
    lv_group_t * def = lv_group_get_default();
    if(def && lv_obj_is_group_def(obj)) lv_group_add_obj(def, obj);
    // The parent hears of the child before the child gets its own LV_EVENT_CREATE. Screens have no
    // parent and skip this.
    if(obj->parent) {
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CREATED, obj);
    }
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
}

static void lv_obj_constructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    lv_obj_t * parent = obj->parent;
    if(parent) {
        int32_t sl = lv_obj_get_scroll_left(parent);
        int32_t st = lv_obj_get_scroll_top(parent);
        // Places the child at the parent's content corner, moved by the scroll offset: parent y1 =
        // 100, top padding 10 and scroll 30 give y1 = 80.
        obj->coords.y1 = parent->coords.y1 + lv_obj_get_style_pad_top(parent, LV_PART_MAIN) - st;
        // With inclusive corners, y2 = y1 - 1 means height 0; the width below is 0 in the same
        // way.
        obj->coords.y2 = obj->coords.y1 - 1;
        obj->coords.x1 = parent->coords.x1 + lv_obj_get_style_pad_left(parent, LV_PART_MAIN) - sl;
        obj->coords.x2 = obj->coords.x1 - 1;
    }
    // This is an assignment, so it discards flags set earlier. Derived constructors run afterwards
    // and can adjust the result.
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    // Screens do without these flags; scroll chaining and gesture bubbling, for instance, need a
    // parent to pass things on to.
    if(parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

// The last destructor to run. It detaches the object from what still refers to it: events in
// progress, styles, animations and its group.
static void lv_obj_destructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    // Events still being delivered for this object must learn that it is going, or event_send_core
    // would carry on with freed memory.
    lvc::obj_event_mark_deleted(obj);
    lv_obj_enable_style_refresh(false);
    lvc::obj_styles_free(obj);
    lv_obj_enable_style_refresh(true);
    // Animations keep the object as their var pointer, so they have to go before the memory does.
    lv_anim_delete(obj, nullptr);
    if(lv_obj_get_group(obj)) lv_group_remove_obj(obj);
}

/* ---- deletion ---- */
static void delete_async_cb(void * obj);
// Deletes an object and its subtree: LV_EVENT_DELETE first, then callbacks, children, pending
// async deletions, destructors, the link to the parent or display, and finally the memory. It
// neither redraws nor tells the parent; lv_obj_delete and lv_obj_clean do that.
static void obj_delete_core(lv_obj_t * obj)
{
    // Stops recursion when a handler of LV_EVENT_DELETE deletes the same object again.
    if(obj->is_deleting) return;
    obj->is_deleting = 1;
    // An LV_RESULT_INVALID here abandons the deletion: the mark is taken back and the object keeps
    // its children and callbacks.
    if(lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr) == LV_RESULT_INVALID) {
        obj->is_deleting = 0;
        return;
    }
    // Freed only after LV_EVENT_DELETE, so user callbacks still hear it. Events sent later in the
    // deletion reach the class handlers alone.
    for(auto * d : attr(obj).events) delete d;
    attr(obj).events.clear();
    // Takes the first child each time instead of iterating, because a deleted child removes itself
    // from this very list.
    while(!attr(obj).children.empty()) {
        lv_obj_t * child = attr(obj).children.front();
        obj_delete_core(child);
        // A child still at the front was not deleted; without the break the loop would try it
        // forever.
        if(!attr(obj).children.empty() && attr(obj).children.front() == child) break;  // a child refused
    }
    // A queued lv_obj_delete_async would otherwise run later on a freed pointer. It loops because
    // the same object may have been queued several times.
    while(lv_async_call_cancel(delete_async_cb, obj) == LV_RESULT_OK) {
    }
    // Destructors run from the most derived class down; base classes must not see derived methods.
    while(obj->class_p) {
        const lv_obj_class_t * c = obj->class_p;
        if(c->destructor_cb) c->destructor_cb(c, obj);
        // Leaves class_p at the root class instead of null, so it remains usable in the steps
        // below.
        if(!c->base_class) break;
        obj->class_p = c->base_class;
    }
    // A screen is on its display's list, not in a parent's children, so it is unlinked by the
    // display code.
    if(obj->parent == nullptr) lvc::display_screen_deleted(obj);
    else {
        auto & ch = attr(obj->parent).children;
        ch.erase(std::remove(ch.begin(), ch.end(), obj), ch.end());
    }
    delete obj->spec_attr;
    lv_free(obj);
}

// Deletes an object with its children and then tells the parent. Null and objects already being
// deleted are ignored. On return the pointer must not be used.
void lv_obj_delete(lv_obj_t * obj)
{
    if(!obj || obj->is_deleting) return;
    // Has to come first, while the object still has its place in the tree and its coordinates.
    lv_obj_invalidate(obj);
    // Saved now because obj is freed by the next call.
    lv_obj_t * par = obj->parent;
    obj_delete_core(obj);
    // A parent that is itself being deleted needs neither a redraw nor events. The events carry a
    // null param, since the child no longer exists.
    if(par && !par->is_deleting) {
        lv_obj_scrollbar_invalidate(par);
        lv_obj_send_event(par, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(par, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

static void delete_async_cb(void * obj) { lv_obj_delete(static_cast<lv_obj_t *>(obj)); }
// Lets code that still uses the object, such as its own event handler, finish first. Asking twice
// is harmless, because obj_delete_core cancels the requests that remain.
void lv_obj_delete_async(lv_obj_t * obj) { lv_async_call(delete_async_cb, obj); }

static void delete_anim_completed_cb(lv_anim_t * a) { lv_obj_delete(static_cast<lv_obj_t *>(a->var)); }
// Uses an animation as a timer: it waits delay_ms, runs for 1 ms and deletes the object on
// completion. The object is the animation's var, the same key that lv_obj_destructor passes to
// lv_anim_delete.
void lv_obj_delete_delayed(lv_obj_t * obj, uint32_t delay_ms)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_duration(&a, 1);
    lv_anim_set_delay(&a, delay_ms);
    lv_anim_set_completed_cb(&a, delete_anim_completed_cb);
    lv_anim_start(&a);
}

// Deletes the children but keeps the object. It calls obj_delete_core directly, so the parent gets
// one pair of events at the end instead of a pair for each child.
void lv_obj_clean(lv_obj_t * obj)
{
    lv_obj_invalidate(obj);
    while(!attr(obj).children.empty()) {
        lv_obj_t * child = attr(obj).children.front();
        obj_delete_core(child);
        if(!attr(obj).children.empty() && attr(obj).children.front() == child) break;
    }
    // The scroll animations stop before the offset is reset, otherwise their next step would move
    // it again.
    lv_anim_delete(obj, lvc::scroll_x_anim);
    lv_anim_delete(obj, lvc::scroll_y_anim);
    attr(obj).scroll = {0, 0};
    lv_obj_send_event(obj, LV_EVENT_CHILD_CHANGED, nullptr);
    lv_obj_send_event(obj, LV_EVENT_CHILD_DELETED, nullptr);
}

// Searches depth first and compares addresses only, without reading through obj, so a pointer to a
// deleted object may be asked about. A new object at the same address would count as valid.
static bool obj_valid_rec(const lv_obj_t * parent, const lv_obj_t * obj)
{
    if(parent == obj) return true;
    for(lv_obj_t * c : attr(parent).children)
        if(obj_valid_rec(c, obj)) return true;
    return false;
}

bool lv_obj_is_valid(const lv_obj_t * obj)
{
    // Starts from the screens of each display, so the cost grows with the number of objects that
    // exist.
    for(lv_display_t * d : g().displays)
        for(lv_obj_t * scr : d->screens)
            if(obj_valid_rec(scr, obj)) return true;
    return false;
}

/* ---- tree ---- */
void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent)
{
    // Screens cannot be moved under a parent, nor can an object become a screen this way. The new
    // parent must not be obj or one of its descendants, because the climb in lv_obj_get_screen
    // relies on the parent links ending at a screen.
    if(!obj->parent || !parent || obj->parent == parent) return;
    // Invalidated here at the old place and again at the end under the new parent, so both get
    // redrawn.
    lv_obj_invalidate(obj);
    lv_obj_t * old = obj->parent;
    auto & och = attr(old).children;
    // The old list, the new list and obj->parent must agree before an event is sent, since
    // handlers may walk the tree.
    och.erase(std::remove(och.begin(), och.end(), obj), och.end());
    attr(parent).children.push_back(obj);
    obj->parent = parent;
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(old, LV_EVENT_CHILD_DELETED, nullptr);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, nullptr);
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
}

lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj) { return obj ? obj->parent : nullptr; }

namespace lvc {
lv_obj_t * obj_get_child_raw(const lv_obj_t * obj, int32_t idx)
{
    auto & ch = attr(obj).children;
    int32_t n = (int32_t)ch.size();
    // Negative indexes count from the end: with 3 children, -1 becomes 2, while -4 becomes -1 and
    // gives null.
    if(idx < 0) idx += n;
    return idx >= 0 && idx < n ? ch[(size_t)idx] : nullptr;
}
}  // namespace lvc

lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx) { return lvc::obj_get_child_raw(obj, idx); }

// The index counts only children whose class is exactly class_p; classes derived from it do not
// match. Negative indexes count from the end of that filtered list.
lv_obj_t * lv_obj_get_child_by_type(const lv_obj_t * obj, int32_t idx, const lv_obj_class_t * class_p)
{
    std::vector<lv_obj_t *> of;
    for(lv_obj_t * c : attr(obj).children)
        if(c->class_p == class_p) of.push_back(c);
    int32_t n = (int32_t)of.size();
    if(idx < 0) idx += n;
    return idx >= 0 && idx < n ? of[(size_t)idx] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t * obj) { return obj ? (uint32_t)attr(obj).children.size() : 0; }
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    uint32_t n = 0;
    for(lv_obj_t * c : attr(obj).children) n += c->class_p == class_p;
    return n;
}

// Gives -1 for a screen, which has no siblings to be counted among.
int32_t lv_obj_get_index(const lv_obj_t * obj)
{
    if(!obj->parent) return -1;
    auto & ch = attr(obj->parent).children;
    auto it = std::find(ch.begin(), ch.end(), obj);
    return it == ch.end() ? -1 : (int32_t)(it - ch.begin());
}

lv_obj_t * lv_obj_get_sibling(const lv_obj_t * obj, int32_t idx)
{
    if(!obj->parent) return nullptr;
    // The argument is an offset from this object: at index 2, -1 gives the child at 1. Going past
    // either end gives null and does not wrap.
    int32_t i = lv_obj_get_index(obj) + idx;
    auto & ch = attr(obj->parent).children;
    return i >= 0 && i < (int32_t)ch.size() ? ch[(size_t)i] : nullptr;
}

void lv_obj_move_to_index(lv_obj_t * obj, int32_t index)
{
    if(!obj->parent) return;
    auto & ch = attr(obj->parent).children;
    int32_t n = (int32_t)ch.size();
    if(index < 0) index += n;
    // With 4 children, -1 becomes 3, 10 is cut to 3, and -9 becomes -5 and then 0.
    index = LV_CLAMP(0, index, n - 1);
    int32_t old = lv_obj_get_index(obj);
    if(old == index || old < 0) return;
    // After the erase the list is one shorter, so inserting at index puts the object exactly
    // there: moving 0 to 3 among 4 children inserts at the end of the remaining 3.
    ch.erase(ch.begin() + old);
    ch.insert(ch.begin() + index, obj);
    lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, nullptr);
    // The whole parent is redrawn, as the order decides which overlapping child is on top.
    lv_obj_invalidate(obj->parent);
}
void lv_obj_move_foreground(lv_obj_t * obj) { lv_obj_move_to_index(obj, -1); }
void lv_obj_move_background(lv_obj_t * obj) { lv_obj_move_to_index(obj, 0); }

lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj)
{
    while(obj && obj->parent) obj = obj->parent;
    return const_cast<lv_obj_t *>(obj);
}

lv_display_t * lv_obj_get_display(const lv_obj_t * obj)
{
    const lv_obj_t * scr = lv_obj_get_screen(obj);
    return scr ? attr(scr).disp : nullptr;
}
namespace lvc {
lv_display_t * obj_display(const lv_obj_t * obj) { return lv_obj_get_display(obj); }
}  // namespace lvc

const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj) { return obj->class_p; }
// Matches the exact class, whereas lv_obj_has_class also accepts an object whose class derives
// from class_p.
bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p) { return obj && obj->class_p == class_p; }
bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p)
{
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class)
        if(c == class_p) return true;
    return false;
}
void lv_obj_set_user_data(lv_obj_t * obj, void * user_data) { obj->user_data = user_data; }
void * lv_obj_get_user_data(lv_obj_t * obj) { return obj->user_data; }

/* ---- events ---- */
lv_event_code_t lv_event_get_code(lv_event_t * e) { return (lv_event_code_t)(e->code & ~LV_EVENT_PREPROCESS); }
// The object that the event was sent to. It stays the same while the event bubbles, whereas the
// current target moves up to each parent.
void * lv_event_get_target(lv_event_t * e) { return e->original_target; }
void * lv_event_get_current_target(lv_event_t * e) { return e->current_target; }
lv_obj_t * lv_event_get_target_obj(lv_event_t * e) { return static_cast<lv_obj_t *>(e->original_target); }
lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e) { return static_cast<lv_obj_t *>(e->current_target); }
void * lv_event_get_param(lv_event_t * e) { return e->param; }
void * lv_event_get_user_data(lv_event_t * e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t * e) { e->stop_bubbling = true; }
void lv_event_stop_processing(lv_event_t * e) { e->stop_processing = true; }
// The param is a layer for the drawing events alone; null for other codes keeps a caller from
// using an unrelated pointer as one.
lv_layer_t * lv_event_get_layer(lv_event_t * e)
{
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN_BEGIN: case LV_EVENT_DRAW_MAIN: case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN: case LV_EVENT_DRAW_POST: case LV_EVENT_DRAW_POST_END:
            return static_cast<lv_layer_t *>(e->param);
        default: return nullptr;
    }
}
lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e)
{
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t *>(e->param) : nullptr;
}
void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size)
{
    if(e->code != LV_EVENT_REFR_EXT_DRAW_SIZE) return;
    // The param points to a running maximum that handlers can raise but not lower: from 5, a size
    // of 8 gives 8, and a later 3 leaves it at 8.
    auto * cur = static_cast<int32_t *>(e->param);
    *cur = LV_MAX(*cur, size);
}
lv_point_t * lv_event_get_self_size_info(lv_event_t * e)
{
    return e->code == LV_EVENT_GET_SELF_SIZE ? static_cast<lv_point_t *>(e->param) : nullptr;
}
lv_cover_check_info_t * lv_event_get_cover_area(lv_event_t * e)
{
    return e->code == LV_EVENT_COVER_CHECK ? static_cast<lv_cover_check_info_t *>(e->param) : nullptr;
}
void lv_event_set_cover_res(lv_event_t * e, lv_cover_res_t res)
{
    auto * info = lv_event_get_cover_area(e);
    // The result can only get stricter, from COVER to NOT_COVER to MASKED. A handler passing
    // LV_COVER_RES_COVER changes nothing, so it cannot undo another's objection.
    if(info && (res == LV_COVER_RES_MASKED || (res == LV_COVER_RES_NOT_COVER && info->res == LV_COVER_RES_COVER)))
        info->res = res;
}

// The object owns the descriptor, which is freed on removal or with the object. Adding the same
// callback twice makes two descriptors, and both are called.
lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data)
{
    auto * d = new lv_event_dsc_t{event_cb, user_data, (uint32_t)filter};
    attr(obj).events.push_back(d);
    return d;
}

bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc)
{
    auto & ev = attr(obj).events;
    // Looks the descriptor up before freeing it, so one that is not attached to this object is
    // left alone and the result is false.
    auto it = std::find(ev.begin(), ev.end(), dsc);
    if(it == ev.end()) return false;
    ev.erase(it);
    delete dsc;
    return true;
}

bool lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb)
{
    // Removes the first match only, where a null event_cb matches any callback. It returns at
    // once, because the removal changes the list being iterated.
    for(auto * d : attr(obj).events)
        if(event_cb == nullptr || d->cb == event_cb) return lv_obj_remove_event_dsc(obj, d);
    return false;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data)
{
    uint32_t n = 0;
    auto & ev = attr(obj).events;
    // Advances only when nothing was erased, since an erase moves the next descriptor into
    // position i.
    for(size_t i = 0; i < ev.size();) {
        if((event_cb == nullptr || ev[i]->cb == event_cb) && ev[i]->user_data == user_data) {
            delete ev[i];
            ev.erase(ev.begin() + (long)i);
            n++;
        }
        else i++;
    }
    return n;
}

uint32_t lv_obj_get_event_count(lv_obj_t * obj) { return (uint32_t)attr(obj).events.size(); }

static lv_result_t call_user_cbs(lv_obj_t * obj, lv_event_t * e, bool preprocess)
{
    // Copy: callbacks may add or remove callbacks; removed ones are skipped.
    std::vector<lv_event_dsc_t *> list = attr(obj).events;
    for(lv_event_dsc_t * d : list) {
        auto & cur = attr(obj).events;
        // Compares pointers before d is read, as a callback earlier in the list may have freed it.
        if(std::find(cur.begin(), cur.end(), d) == cur.end()) continue;
        // The filter holds an event code plus the preprocess bit; the bit picks the pass and the
        // rest must match the event's code or be LV_EVENT_ALL.
        bool pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        uint32_t f = d->filter & ~LV_EVENT_PREPROCESS;
        if(pre != preprocess || (f != LV_EVENT_ALL && f != (uint32_t)e->code)) continue;
        e->user_data = d->user_data;
        d->cb(e);
        // Tested first, because after a deletion obj is freed and the loop must not look at its
        // callbacks again.
        if(e->deleted) return LV_RESULT_INVALID;
        if(e->stop_processing) return LV_RESULT_OK;
    }
    return LV_RESULT_OK;
}

static bool event_is_bubbled(lv_event_t * e)
{
    if(e->stop_bubbling) return false;
    switch(e->code) {
        // These events concern the object itself, such as its drawing, size, style or children, so
        // they stay with it even when LV_OBJ_FLAG_EVENT_BUBBLE is set.
        case LV_EVENT_HIT_TEST: case LV_EVENT_COVER_CHECK: case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN: case LV_EVENT_DRAW_MAIN: case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN: case LV_EVENT_DRAW_POST: case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED: case LV_EVENT_REFRESH: case LV_EVENT_DELETE: case LV_EVENT_CHILD_CREATED:
        case LV_EVENT_CHILD_DELETED: case LV_EVENT_CHILD_CHANGED: case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED: case LV_EVENT_GET_SELF_SIZE: case LV_EVENT_CREATE: return false;
        default: break;
    }
    return lv_obj_has_flag(static_cast<lv_obj_t *>(e->current_target), LV_OBJ_FLAG_EVENT_BUBBLE);
}

// Delivers the event to one object in three steps, preprocess callbacks, class handler, ordinary
// callbacks, and then repeats this for the parent if the event bubbles. LV_RESULT_INVALID ends it
// at once, as the object may be gone.
static lv_result_t event_send_core(lv_event_t * e)
{
    auto * obj = static_cast<lv_obj_t *>(e->current_target);
    lv_result_t res = call_user_cbs(obj, e, true);
    // A preprocess callback that stops processing also keeps the class handler from running, which
    // is how default behaviour can be suppressed.
    if(res != LV_RESULT_OK || e->stop_processing) return res;
    res = lv_obj_event_base(nullptr, e);
    if(res != LV_RESULT_OK) return res;
    res = call_user_cbs(obj, e, false);
    if(res != LV_RESULT_OK) return res;
    if(obj->parent && event_is_bubbled(e)) {
        // The same event object moves on to the parent, so param and original_target are kept.
        e->current_target = obj->parent;
        return event_send_core(e);
    }
    return res;
}

lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param)
{
    if(!obj) return LV_RESULT_INVALID;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    // Events in progress form a linked stack, as a handler may send further events.
    // obj_event_mark_deleted walks it, and the head must be restored before e goes out of scope.
    e.prev = g().event_head;
    g().event_head = &e;
    lv_result_t res = event_send_core(&e);
    g().event_head = e.prev;
    return res;
}

lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e)
{
    // A null class_p starts at the object's own class; otherwise the search starts at the base of
    // class_p. A class handler passes its own class to run the inherited behaviour, and classes
    // without a handler are skipped.
    const lv_obj_class_t * base =
        class_p ? class_p->base_class : static_cast<lv_obj_t *>(e->current_target)->class_p;
    while(base && base->event_cb == nullptr) base = base->base_class;
    if(!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

namespace lvc {
void obj_event_mark_deleted(lv_obj_t * obj)
{
    // Checks both targets, because during bubbling a parent's callback may delete the child that
    // the event was first sent to.
    for(lv_event_t * e = g().event_head; e; e = e->prev)
        if(e->current_target == obj || e->original_target == obj) e->deleted = true;
}
}  // namespace lvc

/* ---- flags and states ---- */
void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    // Taken before the flags change, so the comparison below can tell whether the object joined or
    // left its parent's layout.
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    // Redraws the area while the object still counts as visible; lv_obj_remove_flag does this
    // after the change for the same reason.
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    // A hidden object should not keep the focus, so the group moves on to its next member.
    if((f & LV_OBJ_FLAG_HIDDEN) && lv_obj_has_state(obj, LV_STATE_FOCUSED)) {
        lv_group_t * group = lv_obj_get_group(obj);
        if(group) lv_group_focus_next(group);
    }
    if(was_on_layout != lv_obj_is_layout_positioned(obj) ||
       (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))) {
        // The siblings may have to close or open a gap, so the parent's layout is redone along
        // with the object's own.
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
}

void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f)
{
    bool was_on_layout = lv_obj_is_layout_positioned(obj);
    if(f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_scrollbar_invalidate(obj);
    obj->flags &= ~f;
    if(f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if(was_on_layout != lv_obj_is_layout_positioned(obj) ||
       (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING))) {
        if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
        lv_obj_mark_layout_as_dirty(obj);
    }
}

void lv_obj_update_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v)
{
    if(v) lv_obj_add_flag(obj, f);
    else lv_obj_remove_flag(obj, f);
}
// Needs every bit of f to be set, while lv_obj_has_flag_any is content with one.
bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) == f; }
bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

static void update_obj_state(lv_obj_t * obj, lv_state_t new_state)
{
    if(obj->state == new_state) return;
    // XOR leaves the bits that differ: going from focused and pressed to focused alone leaves just
    // the pressed bit.
    lv_state_t changed = obj->state ^ new_state;
    bool styles_differ = false;
    // The costly style refresh is done only if some style's selector names a state that changed.
    for(const ObjStyle & s : attr(obj).styles)
        if(lv_obj_style_get_selector_state(s.selector) & changed) styles_differ = true;
    // Set before the refresh, so styles are worked out for the new state.
    obj->state = new_state;
    if(styles_differ) lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_add_state(lv_obj_t * obj, lv_state_t state) { update_obj_state(obj, obj->state | state); }
void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state) { update_obj_state(obj, obj->state & (lv_state_t)~state); }
void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v)
{
    if(v) lv_obj_add_state(obj, state);
    else lv_obj_remove_state(obj, state);
}
lv_state_t lv_obj_get_state(const lv_obj_t * obj) { return obj->state; }
// True if any of the given states is set, unlike lv_obj_has_flag, which wants them all.
bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state) { return (obj->state & state) != 0; }
lv_group_t * lv_obj_get_group(const lv_obj_t * obj) { return attr(obj).group; }

bool lv_obj_is_editable(lv_obj_t * obj)
{
    // The nearest class that does not say inherit decides, so a derived class can override its
    // base either way.
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class)
        if(c->editable != LV_OBJ_CLASS_EDITABLE_INHERIT) return c->editable == LV_OBJ_CLASS_EDITABLE_TRUE;
    return false;
}
bool lv_obj_is_group_def(lv_obj_t * obj)
{
    for(const lv_obj_class_t * c = obj->class_p; c; c = c->base_class)
        if(c->group_def != LV_OBJ_CLASS_GROUP_DEF_INHERIT) return c->group_def == LV_OBJ_CLASS_GROUP_DEF_TRUE;
    return false;
}

/* ---- the base class's events ---- */
static void cover_check(lv_obj_t * obj, lv_cover_check_info_t * info)
{
    // MASKED is final; a later check must not weaken it.
    if(info->res == LV_COVER_RES_MASKED) return;
    if(lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) {
        info->res = LV_COVER_RES_MASKED;
        return;
    }
    int32_t r = lv_obj_get_style_radius(obj, LV_PART_MAIN);
    // The area must lie inside the object and clear of rounded corners, which holds if it stays
    // within the rows or the columns between them. For an object from 0 to 99 with radius 10, an
    // area in rows 10 to 89 passes at full width, but one at 0 to 5 both ways does not.
    if(!lv_area_is_in(info->area, &obj->coords, 0) || (r > 0 && !(info->area->y1 >= obj->coords.y1 + r && info->area->y2 <= obj->coords.y2 - r) &&
                                                         !(info->area->x1 >= obj->coords.x1 + r && info->area->x2 <= obj->coords.x2 - r))) {
        info->res = LV_COVER_RES_NOT_COVER;
        return;
    }
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &d);
    // Opacity from LV_OPA_MAX up counts as solid. With a gradient each stop has to reach it too,
    // since one translucent stop would let the background show.
    bool opaque = d.bg_opa >= LV_OPA_MAX;
    if(d.bg_grad.dir != LV_GRAD_DIR_NONE)
        for(int i = 0; i < d.bg_grad.stops_count; i++) opaque = opaque && d.bg_grad.stops[i].opa >= LV_OPA_MAX;
    info->res = opaque ? LV_COVER_RES_COVER : LV_COVER_RES_NOT_COVER;
}

static void lv_obj_event(const lv_obj_class_t *, lv_event_t * e)
{
    auto * obj = static_cast<lv_obj_t *>(e->current_target);
    switch(e->code) {
        case LV_EVENT_DRAW_MAIN: lvc::draw_obj_main(obj, static_cast<lv_layer_t *>(e->param)); break;
        case LV_EVENT_DRAW_POST: lvc::draw_scrollbar(obj, static_cast<lv_layer_t *>(e->param)); break;
        case LV_EVENT_COVER_CHECK: cover_check(obj, static_cast<lv_cover_check_info_t *>(e->param)); break;
        case LV_EVENT_FOCUSED: {
            if(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            // In an editing group the object gets both states; otherwise EDITED is cleared, so it
            // does not linger from an earlier edit.
            if(lv_group_get_editing(lv_obj_get_group(obj))) lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
            else {
                lv_obj_add_state(obj, LV_STATE_FOCUSED);
                lv_obj_remove_state(obj, LV_STATE_EDITED);
            }
            break;
        }
        case LV_EVENT_DEFOCUSED:
            lv_obj_remove_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
            break;
        case LV_EVENT_CHILD_CHANGED: {
            // A change among the children matters here only if the object has a layout or
            // alignment, or takes its size from its content.
            int32_t w = lv_obj_get_style_width(obj, LV_PART_MAIN);
            int32_t h = lv_obj_get_style_height(obj, LV_PART_MAIN);
            if(lv_obj_get_style_layout(obj, LV_PART_MAIN) || lv_obj_get_style_align(obj, LV_PART_MAIN) ||
               w == LV_SIZE_CONTENT || h == LV_SIZE_CONTENT)
                lv_obj_mark_layout_as_dirty(obj);
            break;
        }
        case LV_EVENT_SIZE_CHANGED: {
            if(lv_obj_get_style_layout(obj, LV_PART_MAIN) || lv_obj_get_style_align(obj, LV_PART_MAIN))
                lv_obj_mark_layout_as_dirty(obj);
            // The children are marked whatever the object's own layout is, because they may be
            // sized or placed relative to it, for example with LV_PCT.
            for(lv_obj_t * child : attr(obj).children) lv_obj_mark_layout_as_dirty(child);
            break;
        }
        default: break;
    }
}
