// Geometry, layout (sizes, alignment, flex), invalidation and scrolling.
#include <algorithm>

#include "lv_internal.hpp"

using lvc::attr;
using lvc::g;

/* ---- setters ---- */
void lv_obj_set_pos(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
// The value goes into the style for selector 0, not into coords. lv_obj_refr_pos() later reads it
// back, together with alignment and translation, to work out the real position.
void lv_obj_set_x(lv_obj_t * obj, int32_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t * obj, int32_t y) { lv_obj_set_style_y(obj, y, 0); }
void lv_obj_set_size(lv_obj_t * obj, int32_t w, int32_t h)
{
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t * obj, int32_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t * obj, int32_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_content_width(lv_obj_t * obj, int32_t w)
{
    // w must be plain pixels because the spaces are added to it arithmetically: w = 100 with 10 of
    // space on both sides stores a width of 120.
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0));
}
void lv_obj_set_content_height(lv_obj_t * obj, int32_t h)
{
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0));
}
void lv_obj_set_layout(lv_obj_t * obj, uint32_t layout) { lv_obj_set_style_layout(obj, (uint16_t)layout, 0); }
void lv_obj_set_align(lv_obj_t * obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }
void lv_obj_align(lv_obj_t * obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs)
{
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

// Places obj relative to base once: the result is stored as a plain top-left position, and base is
// not remembered, so later moves of base are not followed. A null base means the parent; an object
// without a parent is left where it is.
void lv_obj_align_to(lv_obj_t * obj, const lv_obj_t * base, lv_align_t align, int32_t x_ofs, int32_t y_ofs)
{
    // The code below reads the coordinates of obj and base directly, so pending size and position
    // changes have to be applied first.
    lv_obj_update_layout(obj);
    if(!base) base = obj->parent;
    if(!base || !obj->parent) return;
    // A rectangle of obj's size at the origin is enough, because lv_area_align() moves it to its
    // absolute place next to base.
    lv_area_t a = {0, 0, lv_obj_get_width(obj) - 1, lv_obj_get_height(obj) - 1};
    lv_area_align(&base->coords, &a, align, x_ofs, y_ofs);
    lv_obj_t * p = obj->parent;
    // Converts the absolute result into the parent's content coordinates, the form in which style
    // x and y are kept. Scroll is added back because lv_obj_move_to() subtracts it again.
    int32_t x = a.x1 - p->coords.x1 - lv_obj_get_style_space_left(p, 0) + lv_obj_get_scroll_x(p);
    int32_t y = a.y1 - p->coords.y1 - lv_obj_get_style_space_top(p, 0) + lv_obj_get_scroll_y(p);
    // The offsets are measured from the top-left corner of the content box; any other alignment
    // left in the style would be added on top of them in lv_obj_refr_pos().
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, x, y);
}

/* ---- getters ---- */
void lv_obj_get_coords(const lv_obj_t * obj, lv_area_t * coords) { *coords = obj->coords; }
// Reverses the conversion in lv_obj_move_to() for a non-floating child. With the parent at x1 =
// 100, 10 of left space and 30 scrolled, an object at x1 = 90 reports 90 - 100 + 30 - 10 = 10. An
// object without a parent reports its absolute coordinate.
int32_t lv_obj_get_x(const lv_obj_t * obj)
{
    if(!obj->parent) return obj->coords.x1;
    const lv_obj_t * p = obj->parent;
    return obj->coords.x1 - p->coords.x1 + lv_obj_get_scroll_x(p) - lv_obj_get_style_space_left(p, 0);
}
int32_t lv_obj_get_y(const lv_obj_t * obj)
{
    if(!obj->parent) return obj->coords.y1;
    const lv_obj_t * p = obj->parent;
    return obj->coords.y1 - p->coords.y1 + lv_obj_get_scroll_y(p) - lv_obj_get_style_space_top(p, 0);
}
// The result lies one past the last pixel, unlike coords.x2, which is inclusive: x = 10 and width
// 20 give 30, while the last column is 29.
int32_t lv_obj_get_x2(const lv_obj_t * obj) { return lv_obj_get_x(obj) + lv_obj_get_width(obj); }
int32_t lv_obj_get_y2(const lv_obj_t * obj) { return lv_obj_get_y(obj) + lv_obj_get_height(obj); }
// Returns the style value as it was set, which may be a percentage or an offset from the chosen
// alignment, so it can differ from lv_obj_get_x().
int32_t lv_obj_get_x_aligned(const lv_obj_t * obj) { return lv_obj_get_style_x(obj, 0); }
int32_t lv_obj_get_y_aligned(const lv_obj_t * obj) { return lv_obj_get_style_y(obj, 0); }
int32_t lv_obj_get_width(const lv_obj_t * obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t * obj) { return lv_area_get_height(&obj->coords); }
int32_t lv_obj_get_content_width(const lv_obj_t * obj)
{
    return lv_obj_get_width(obj) - lv_obj_get_style_space_left(obj, 0) - lv_obj_get_style_space_right(obj, 0);
}
int32_t lv_obj_get_content_height(const lv_obj_t * obj)
{
    return lv_obj_get_height(obj) - lv_obj_get_style_space_top(obj, 0) - lv_obj_get_style_space_bottom(obj, 0);
}
void lv_obj_get_content_coords(const lv_obj_t * obj, lv_area_t * area)
{
    *area = obj->coords;
    area->x1 += lv_obj_get_style_space_left(obj, 0);
    area->x2 -= lv_obj_get_style_space_right(obj, 0);
    area->y1 += lv_obj_get_style_space_top(obj, 0);
    area->y2 -= lv_obj_get_style_space_bottom(obj, 0);
}
// Asks the object for the size of its own content, apart from children, by passing a point through
// LV_EVENT_GET_SELF_SIZE. If no handler writes to it, the size stays 0 by 0.
static lv_point_t self_size(const lv_obj_t * obj)
{
    lv_point_t p = {0, 0};
    lv_obj_send_event(const_cast<lv_obj_t *>(obj), LV_EVENT_GET_SELF_SIZE, &p);
    return p;
}
int32_t lv_obj_get_self_width(const lv_obj_t * obj) { return self_size(obj).x; }
int32_t lv_obj_get_self_height(const lv_obj_t * obj) { return self_size(obj).y; }

// The object's own content affects layout just when width or height is LV_SIZE_CONTENT. With two
// fixed sizes nothing is marked and the result is false.
bool lv_obj_refresh_self_size(lv_obj_t * obj)
{
    if(lv_obj_get_style_width(obj, 0) != LV_SIZE_CONTENT && lv_obj_get_style_height(obj, 0) != LV_SIZE_CONTENT)
        return false;
    lv_obj_mark_layout_as_dirty(obj);
    return true;
}

// Tells whether the parent's layout decides this object's position. lv_obj_refr_pos() then leaves
// it alone and calc_content_size() trusts its end edge whatever its alignment says.
bool lv_obj_is_layout_positioned(const lv_obj_t * obj)
{
    if(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) return false;
    return obj->parent && lv_obj_get_style_layout(obj->parent, 0) != LV_LAYOUT_NONE;
}

/* ---- layout ---- */
void lv_obj_mark_layout_as_dirty(lv_obj_t * obj)
{
    // Two flags work together: this one selects the object inside layout_update_core(), while the
    // one on the screen makes lv_obj_update_layout() start a pass at all. Setting just one of them
    // would leave the change unapplied.
    obj->layout_inv = 1;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    scr->scr_layout_inv = 1;
    lv_display_t * d = attr(scr).disp;
    // The refresh timer may be paused, so it is resumed to give the display a chance to pick up
    // the change.
    if(d && d->refr_timer) lv_timer_resume(d->refr_timer);
}

// Returns the outer size, spaces included, that encloses the children and the object's own content
// along one axis. Child coordinates and scroll are changed for the measurement and put back before
// returning, so the steps in between must not leave early.
static int32_t calc_content_size(lv_obj_t * obj, bool hor)
{
    lv_point_t scroll_ori = attr(obj).scroll;
    // Measured as if not scrolled.
    lv_obj_move_children_by(obj, hor ? -scroll_ori.x : 0, hor ? 0 : -scroll_ori.y, true);
    // The stored offset is cleared together with the move above, so that scroll and child
    // coordinates still agree while the self-size event runs.
    if(hor) attr(obj).scroll.x = 0;
    else attr(obj).scroll.y = 0;
    int32_t space_start = hor ? lv_obj_get_style_space_left(obj, 0) : lv_obj_get_style_space_top(obj, 0);
    int32_t space_end = hor ? lv_obj_get_style_space_right(obj, 0) : lv_obj_get_style_space_bottom(obj, 0);
    lv_point_t ss = self_size(obj);
    int32_t self = (hor ? ss.x : ss.y) + space_start + space_end;
    int32_t child_res = LV_COORD_MIN;
    for(lv_obj_t * child : attr(obj).children) {
        // Hidden children take no room, and floating ones do not belong to the scrolled content,
        // so neither may stretch the object.
        if(lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        int32_t margin_end = hor ? lv_obj_get_style_margin_right(child, 0) : lv_obj_get_style_margin_bottom(child, 0);
        int32_t end = hor ? child->coords.x2 : child->coords.y2;
        int32_t tmp = LV_COORD_MIN;
        if(!lv_obj_is_layout_positioned(child)) {
            lv_align_t align = lv_obj_get_style_align(child, 0);
            // Children anchored to the start edge keep their place when the object grows, so their
            // end edge can be measured. Centred or end-aligned ones are placed from the parent's
            // size, and using their current edge would make the size depend on itself.
            bool normal = hor ? (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                                 align == LV_ALIGN_BOTTOM_LEFT || align == LV_ALIGN_LEFT_MID)
                              : (align == LV_ALIGN_DEFAULT || align == LV_ALIGN_TOP_LEFT ||
                                 align == LV_ALIGN_TOP_MID || align == LV_ALIGN_TOP_RIGHT);
            // A child with another alignment counts by its own size, and just when its offset on
            // this axis is 0. With a non-zero offset, tmp keeps LV_COORD_MIN and the child is
            // ignored.
            if(normal) tmp = end + margin_end - (hor ? obj->coords.x1 : obj->coords.y1);
            else if((hor ? lv_obj_get_style_x(child, 0) : lv_obj_get_style_y(child, 0)) == 0)
                tmp = (hor ? lv_obj_get_width(child) : lv_obj_get_height(child)) + space_start + margin_end - 1;
        }
        else tmp = end + margin_end - (hor ? obj->coords.x1 : obj->coords.y1);
        // tmp is the offset of the last pixel, so one is added to get a size. With the object at
        // x1 = 100 and a child ending at x2 = 149, tmp is 49 and the child needs 50; the end space
        // is added after the loop.
        if(tmp != LV_COORD_MIN) child_res = LV_MAX(child_res, tmp + 1);
    }
    lv_obj_move_children_by(obj, hor ? scroll_ori.x : 0, hor ? 0 : scroll_ori.y, true);
    attr(obj).scroll = scroll_ori;
    if(child_res == LV_COORD_MIN) return self;
    return LV_MAX(child_res + space_end, self);
}

// Percentage limits are taken from ref, the parent's content size, before v is compared: a maximum
// of 50% with ref = 200 limits v to 100.
static int32_t clamp_size(int32_t v, int32_t min, int32_t max, int32_t ref)
{
    if(LV_COORD_IS_PCT(min)) min = (ref * LV_COORD_GET_PCT(min)) / 100;
    if(LV_COORD_IS_PCT(max)) max = (ref * LV_COORD_GET_PCT(max)) / 100;
    return LV_CLAMP(min, v, max);
}

// Turns the style size of one axis into pixels: content size, percentage or plain value, then the
// limits. It reads the parent without a null check, so lv_obj_refr_size() rejects objects without
// one first.
static int32_t resolve_size(lv_obj_t * obj, bool hor)
{
    lv_obj_t * parent = obj->parent;
    int32_t v = hor ? lv_obj_get_style_width(obj, 0) : lv_obj_get_style_height(obj, 0);
    int32_t parent_size = hor ? lv_obj_get_content_width(parent) : lv_obj_get_content_height(parent);
    if(v == LV_SIZE_CONTENT) v = calc_content_size(obj, hor);
    else if(LV_COORD_IS_PCT(v)) {
        // A content-sized parent is treated as such only while no flex container imposes its size.
        // Once w_layout or h_layout is set, its coords hold a size from children_repos(), which a
        // percentage can use.
        bool parent_content = (hor ? parent->w_layout : parent->h_layout) == 0 &&
                              (hor ? lv_obj_get_style_width(parent, 0) : lv_obj_get_style_height(parent, 0)) == LV_SIZE_CONTENT;
        // A percentage of a content-sized parent would depend on itself: keep the padding only.
        if(parent_content)
            v = hor ? lv_obj_get_style_space_left(obj, 0) + lv_obj_get_style_space_right(obj, 0)
                    : lv_obj_get_style_space_top(obj, 0) + lv_obj_get_style_space_bottom(obj, 0);
        else v = (LV_COORD_GET_PCT(v) * parent_size) / 100;
    }
    int32_t min = hor ? lv_obj_get_style_min_width(obj, 0) : lv_obj_get_style_min_height(obj, 0);
    int32_t max = hor ? lv_obj_get_style_max_width(obj, 0) : lv_obj_get_style_max_height(obj, 0);
    return clamp_size(v, min, max, parent_size);
}

// Recomputes the size while keeping the top-left corner in place, and returns true only if it
// changed. An axis whose w_layout or h_layout flag is set keeps its present size, since a flex
// container owns it.
bool lv_obj_refr_size(lv_obj_t * obj)
{
    if(obj->w_layout && obj->h_layout) return false;
    if(!obj->parent) return false;
    int32_t w = obj->w_layout ? lv_obj_get_width(obj) : resolve_size(obj, true);
    int32_t h = obj->h_layout ? lv_obj_get_height(obj) : resolve_size(obj, false);
    // Leaving here when nothing changed avoids needless redraws and events, and lets repeated
    // layout passes settle.
    if(lv_obj_get_width(obj) == w && lv_obj_get_height(obj) == h) return false;
    // Invalidated before and after the change, so that both the old and the new area are redrawn;
    // a shrinking object would otherwise leave its former pixels behind.
    lv_obj_invalidate(obj);
    lv_area_t ori = obj->coords;
    // The end coordinates are inclusive: w = 50 at x1 = 10 gives x2 = 59. A size of 0 puts x2 just
    // before x1, which is an empty area.
    obj->coords.x2 = obj->coords.x1 + w - 1;
    obj->coords.y2 = obj->coords.y1 + h - 1;
    lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &ori);
    lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
    return true;
}

// Shifts the whole subtree without redrawing, sending events or changing scroll; callers take care
// of those. ignore_floating is for scrolling, where floating children stay in place.
void lv_obj_move_children_by(lv_obj_t * obj, int32_t dx, int32_t dy, bool ignore_floating)
{
    if(dx == 0 && dy == 0) return;
    for(lv_obj_t * child : attr(obj).children) {
        if(ignore_floating && lv_obj_has_flag(child, LV_OBJ_FLAG_FLOATING)) continue;
        lv_area_move(&child->coords, dx, dy);
        // The flag is dropped for deeper levels: once a child moves, its own floating children
        // have to travel with it.
        lv_obj_move_children_by(child, dx, dy, false);
    }
}

// Takes a position relative to the parent's content box and moves the object and its subtree
// there. With the parent at x1 = 100, 10 of left space and 30 scrolled, x = 10 becomes 10 + 100 -
// 30 + 10 = 90.
void lv_obj_move_to(lv_obj_t * obj, int32_t x, int32_t y)
{
    lv_obj_t * parent = obj->parent;
    if(parent) {
        // A floating child ignores the parent's scroll offset, so it keeps its place while the
        // other children scroll.
        if(lv_obj_has_flag(obj, LV_OBJ_FLAG_FLOATING)) {
            x += parent->coords.x1;
            y += parent->coords.y1;
        }
        else {
            x += parent->coords.x1 - lv_obj_get_scroll_x(parent);
            y += parent->coords.y1 - lv_obj_get_scroll_y(parent);
        }
        x += lv_obj_get_style_space_left(parent, 0);
        y += lv_obj_get_style_space_top(parent, 0);
    }
    int32_t dx = x - obj->coords.x1, dy = y - obj->coords.y1;
    if(dx == 0 && dy == 0) return;
    lv_obj_invalidate(obj);
    lv_area_move(&obj->coords, dx, dy);
    // Floating children are included here because the object itself moves, not its scrolled
    // content.
    lv_obj_move_children_by(obj, dx, dy, false);
    if(parent) lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj);
}

// Computes the position from style x and y, translation and alignment. It needs an up-to-date size
// for the object and its parent, so layout_update_core() calls it after lv_obj_refr_size().
void lv_obj_refr_pos(lv_obj_t * obj)
{
    if(lv_obj_is_layout_positioned(obj)) return;
    lv_obj_t * parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, 0);
    int32_t y = lv_obj_get_style_y(obj, 0);
    // Without a parent there is no content box to align to, so x and y are used directly as
    // absolute coordinates.
    if(!parent) {
        lv_obj_move_to(obj, x, y);
        return;
    }
    int32_t pw = lv_obj_get_content_width(parent), ph = lv_obj_get_content_height(parent);
    if(LV_COORD_IS_PCT(x)) x = (pw * LV_COORD_GET_PCT(x)) / 100;
    if(LV_COORD_IS_PCT(y)) y = (ph * LV_COORD_GET_PCT(y)) / 100;
    int32_t w = lv_obj_get_width(obj), h = lv_obj_get_height(obj);
    int32_t tr_x = lv_obj_get_style_translate_x(obj, 0), tr_y = lv_obj_get_style_translate_y(obj, 0);
    // Percentages in a translation refer to the object's own size, whereas those in x and y above
    // refer to the parent's content box.
    if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
    if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
    x += tr_x;
    y += tr_y;
    switch(lv_obj_get_style_align(obj, 0)) {
        // Both halves are rounded separately: pw = 101 and w = 50 give 50 - 25 = 25. The style
        // offset is already in x, so it shifts the object away from the aligned place.
        case LV_ALIGN_TOP_MID: x += pw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x += pw - w; break;
        case LV_ALIGN_LEFT_MID: y += ph / 2 - h / 2; break;
        case LV_ALIGN_BOTTOM_LEFT: y += ph - h; break;
        case LV_ALIGN_BOTTOM_MID: x += pw / 2 - w / 2; y += ph - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x += pw - w; y += ph - h; break;
        case LV_ALIGN_RIGHT_MID: x += pw - w; y += ph / 2 - h / 2; break;
        case LV_ALIGN_CENTER: x += pw / 2 - w / 2; y += ph / 2 - h / 2; break;
        default: break;
    }
    lv_obj_move_to(obj, x, y);
}

// Works from the deepest children upwards, so that a content-sized parent measures children whose
// own sizes have just been updated.
static void layout_update_core(lv_obj_t * obj)
{
    // Handlers called during layout can change the child list, so the loop indexes it and rereads
    // its size each round instead of keeping an iterator.
    for(size_t i = 0; i < attr(obj).children.size(); i++) layout_update_core(attr(obj).children[i]);
    if(obj->layout_inv) {
        // Cleared before the work, so that a mark set by a handler during the refresh survives for
        // the next pass.
        obj->layout_inv = 0;
        lv_obj_refr_size(obj);
        lv_obj_refr_pos(obj);
        // Flex runs last because it distributes the content box, whose size and place were settled
        // just above.
        if(!attr(obj).children.empty() && lv_obj_get_style_layout(obj, 0) == LV_LAYOUT_FLEX) lvc::flex_update(obj);
    }
}

// Brings the whole screen of obj up to date, not just obj, and does nothing when no object on it
// is marked.
void lv_obj_update_layout(const lv_obj_t * obj)
{
    // Event handlers running inside a pass may call functions that request a layout update
    // themselves; this flag turns such nested calls into no-ops instead of recursion.
    if(g().layout_running) return;
    g().layout_running = true;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    // Sizes and positions depend on each other: repeat until stable (bounded against oscillation).
    for(int i = 0; i < 32 && scr->scr_layout_inv; i++) {
        // Reset before the pass, so that an object marked while it runs raises the flag again and
        // causes another round.
        scr->scr_layout_inv = 0;
        layout_update_core(scr);
    }
    g().layout_running = false;
}

/* ---- flex ---- */
void lv_obj_set_flex_flow(lv_obj_t * obj, lv_flex_flow_t flow)
{
    lv_obj_set_style_flex_flow(obj, flow, 0);
    // Setting a flow also selects the flex layout, since layout_update_core() calls flex_update()
    // only for that layout.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_align(lv_obj_t * obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place)
{
    lv_obj_set_style_flex_main_place(obj, main_place, 0);
    lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, 0);
}
void lv_obj_set_flex_grow(lv_obj_t * obj, uint8_t grow)
{
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // A new grow factor changes how siblings share the space, so the parent has to be laid out
    // again, not just this object.
    if(obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

namespace {
struct FlexCfg {
    bool row, wrap, rev;
    lv_flex_align_t main_place, cross_place;
};
struct Track {
    // fix_main_size sums the non-growing items with their margins, plus the gaps between the
    // items. main_size is the length the track occupies, and cross_size is that of its thickest
    // item, margins included.
    int32_t main_size = 0, fix_main_size = 0, cross_size = 0;
    uint32_t item_cnt = 0;
    // One growing item: value is its share, and clamped means that final_size was fixed at min or
    // max and no longer takes part in the sharing.
    struct Grow { lv_obj_t * item; int32_t min, max, value, final_size; bool clamped; };
    std::vector<Grow> grow;
};

int32_t main_size_m(const lv_obj_t * o, bool row)
{
    return row ? lv_obj_get_width(o) + lv_obj_get_style_margin_left(o, 0) + lv_obj_get_style_margin_right(o, 0)
               : lv_obj_get_height(o) + lv_obj_get_style_margin_top(o, 0) + lv_obj_get_style_margin_bottom(o, 0);
}
// The cross axis of a row is the main axis of a column, so flipping the flag is enough.
int32_t cross_size_m(const lv_obj_t * o, bool row) { return main_size_m(o, !row); }
bool skip_item(const lv_obj_t * o)
{
    return lv_obj_has_flag_any(o, LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING);
}

// Adds the leading offset to *start and sets *gap to the extra distance between items. For 3 items
// taking 60 of 100, SPACE_BETWEEN gives a gap of 20, SPACE_AROUND a gap of 13 and an offset of 6,
// SPACE_EVENLY 10 for both.
void place_content(lv_flex_align_t place, int32_t max_size, int32_t content_size, int32_t item_cnt, int32_t * start,
                   int32_t * gap)
{
    // Spreading needs at least two items; with a single one, SPACE_BETWEEN would divide by zero,
    // so the item is centred instead.
    if(item_cnt <= 1 && (place == LV_FLEX_ALIGN_SPACE_BETWEEN || place == LV_FLEX_ALIGN_SPACE_AROUND ||
                         place == LV_FLEX_ALIGN_SPACE_EVENLY))
        place = LV_FLEX_ALIGN_CENTER;
    *gap = 0;
    switch(place) {
        // Content longer than the space gives a negative offset, so it sticks out on both sides:
        // 120 in 100 starts at -10.
        case LV_FLEX_ALIGN_CENTER: *start += (max_size - content_size) / 2; break;
        case LV_FLEX_ALIGN_END: *start += max_size - content_size; break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN: *gap = (max_size - content_size) / (item_cnt - 1); break;
        case LV_FLEX_ALIGN_SPACE_AROUND: *gap = (max_size - content_size) / item_cnt; *start += *gap / 2; break;
        case LV_FLEX_ALIGN_SPACE_EVENLY: *gap = (max_size - content_size) / (item_cnt + 1); *start += *gap; break;
        default: break;
    }
}

// Collects one track starting at `first`; returns the index after it.
int32_t find_track_end(lv_obj_t * cont, FlexCfg & f, int32_t first, int32_t max_main, int32_t item_gap, Track & t)
{
    auto & ch = attr(cont).children;
    int32_t n = (int32_t)ch.size();
    // Wrapping needs a fixed length to wrap at, and a main axis sized by its content has none. f
    // is passed by reference, so the change also holds for the following tracks.
    if(f.wrap && ((f.row && lv_obj_get_style_width(cont, 0) == LV_SIZE_CONTENT) ||
                  (!f.row && lv_obj_get_style_height(cont, 0) == LV_SIZE_CONTENT)))
        f.wrap = false;
    t = Track{};
    int32_t id = first;
    int32_t step = f.rev ? -1 : 1;
    while(id >= 0 && id < n) {
        lv_obj_t * item = ch[(size_t)id];
        // This flag forces a break even without wrapping. The first item is exempt, as it already
        // begins a track.
        if(id != first && lv_obj_has_flag(item, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) break;
        if(!skip_item(item)) {
            uint8_t grow = lv_obj_get_style_flex_grow(item, 0);
            if(grow) {
                int32_t min = f.row ? lv_obj_get_style_min_width(item, 0) : lv_obj_get_style_min_height(item, 0);
                int32_t max = f.row ? lv_obj_get_style_max_width(item, 0) : lv_obj_get_style_max_height(item, 0);
                t.grow.push_back({item, min, max, grow, 0, false});
                // A growing item adds just its gap here, since its length is unknown until the
                // free space is shared out. It therefore does not cause a wrap by itself.
                t.fix_main_size += item_gap;
            }
            else {
                int32_t s = main_size_m(item, f.row);
                // With a limit of 100 and a gap of 10, items of 40 fill a track in pairs: 50 + 40
                // fits, then 100 + 40 does not. An item too long for the limit is still accepted
                // when the track is empty.
                if(f.wrap && t.item_cnt > 0 && t.fix_main_size + s > max_main) break;
                t.fix_main_size += s + item_gap;
            }
            t.cross_size = LV_MAX(cross_size_m(item, f.row), t.cross_size);
            t.item_cnt++;
        }
        id += step;
    }
    // Each item added a gap after itself, so the one behind the last item is taken off again.
    if(t.fix_main_size > 0) t.fix_main_size -= item_gap;
    // Growing items use up the free space, so such a track spans the full content length and
    // leaves nothing for the main placement to distribute.
    t.main_size = t.grow.empty() ? t.fix_main_size : max_main;
    if(id == first) id += step;  // at least one item per track
    return id;
}

// Sizes the growing items of one track, then places its items from the corner abs_x, abs_y. first
// and last are child indexes as used by find_track_end(), with last excluded, and they run
// downwards when the flow is reversed.
void children_repos(lv_obj_t * cont, const FlexCfg & f, int32_t first, int32_t last, int32_t abs_x, int32_t abs_y,
                    int32_t max_main, int32_t item_gap, Track & t)
{
    bool reiterate = true;
    // When an item hits its minimum or maximum, the space left for the others changes, so the
    // sharing is repeated without it. A repeat needs a newly clamped item, which bounds the number
    // of rounds.
    while(reiterate && !t.grow.empty()) {
        reiterate = false;
        int32_t sum = 0, space = t.main_size - t.fix_main_size;
        for(auto & gd : t.grow) {
            if(!gd.clamped) sum += gd.value;
            else space -= gd.final_size;
        }
        for(auto & gd : t.grow) {
            if(gd.clamped) continue;
            // Space and shares shrink as items are served, so rounding remainders pass to later
            // ones: 100 among three equal items gives 33, 33 and 34. sum cannot be zero here,
            // because clamped items were skipped.
            int32_t size = (space / sum) * gd.value;
            int32_t clamped = LV_CLAMP(gd.min, size, gd.max);
            if(clamped != size) {
                gd.clamped = true;
                reiterate = true;
            }
            gd.final_size = clamped;
            sum -= gd.value;
            space -= clamped;
        }
    }
    int32_t main_pos = 0, place_gap = 0;
    place_content(f.main_place, max_main, t.main_size, (int32_t)t.item_cnt, &main_pos, &place_gap);
    auto & ch = attr(cont).children;
    int32_t step = f.rev ? -1 : 1;
    for(int32_t id = first; id != last && id >= 0 && id < (int32_t)ch.size(); id += step) {
        lv_obj_t * item = ch[(size_t)id];
        if(skip_item(item)) continue;
        if(lv_obj_get_style_flex_grow(item, 0)) {
            int32_t s = 0;
            for(auto & gd : t.grow)
                if(gd.item == item) s = gd.final_size;
            // Hands this axis over to the flex layout; without the flag, lv_obj_refr_size() would
            // put the style size back on the next pass.
            if(f.row) item->w_layout = 1;
            else item->h_layout = 1;
            int32_t cur = f.row ? lv_obj_get_width(item) : lv_obj_get_height(item);
            if(s != cur) {
                lv_obj_invalidate(item);
                lv_area_t old = item->coords;
                if(f.row) lv_area_set_width(&item->coords, s);
                else lv_area_set_height(&item->coords, s);
                lv_obj_send_event(item, LV_EVENT_SIZE_CHANGED, &old);
                lv_obj_send_event(cont, LV_EVENT_CHILD_CHANGED, item);
                lv_obj_invalidate(item);
            }
        }
        else if(item->w_layout || item->h_layout) {
            // No longer grown: its own size applies again from the next pass.
            item->w_layout = 0;
            item->h_layout = 0;
            lv_obj_mark_layout_as_dirty(item);
        }
        // ms and me are the margins before and after the item along the main axis, cs and ce those
        // along the cross axis.
        int32_t ms = f.row ? lv_obj_get_style_margin_left(item, 0) : lv_obj_get_style_margin_top(item, 0);
        int32_t me = f.row ? lv_obj_get_style_margin_right(item, 0) : lv_obj_get_style_margin_bottom(item, 0);
        int32_t cs = f.row ? lv_obj_get_style_margin_top(item, 0) : lv_obj_get_style_margin_left(item, 0);
        int32_t ce = f.row ? lv_obj_get_style_margin_bottom(item, 0) : lv_obj_get_style_margin_right(item, 0);
        int32_t item_cross = f.row ? lv_obj_get_height(item) : lv_obj_get_width(item);
        int32_t cross_pos = cs;
        // The track size is rounded up to an even number before centring: a track of 31 counts as
        // 32, so an item of 20 without margins is placed at 6.
        if(f.cross_place == LV_FLEX_ALIGN_CENTER)
            cross_pos = (((t.cross_size + 1) & ~1) - item_cross - cs - ce) / 2 + cs;
        else if(f.cross_place == LV_FLEX_ALIGN_END) cross_pos = t.cross_size - item_cross - ce;
        int32_t w = lv_obj_get_width(item), h = lv_obj_get_height(item);
        int32_t tr_x = lv_obj_get_style_translate_x(item, 0), tr_y = lv_obj_get_style_translate_y(item, 0);
        if(LV_COORD_IS_PCT(tr_x)) tr_x = (w * LV_COORD_GET_PCT(tr_x)) / 100;
        if(LV_COORD_IS_PCT(tr_y)) tr_y = (h * LV_COORD_GET_PCT(tr_y)) / 100;
        // The translation enters the item's own shift but not main_pos, so a translated item does
        // not push the ones after it.
        int32_t dx = abs_x - item->coords.x1 + tr_x + (f.row ? main_pos + ms : cross_pos);
        int32_t dy = abs_y - item->coords.y1 + tr_y + (f.row ? cross_pos : main_pos + ms);
        if(dx || dy) {
            lv_obj_invalidate(item);
            lv_area_move(&item->coords, dx, dy);
            lv_obj_move_children_by(item, dx, dy, false);
            lv_obj_invalidate(item);
        }
        main_pos += (f.row ? w : h) + item_gap + place_gap + ms + me;
    }
}
}  // namespace

namespace lvc {
// Lays out the children in tracks, using the container's current content box. It may resize and
// move children, and at the end the container itself.
void flex_update(lv_obj_t * cont)
{
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(cont, 0);
    FlexCfg f{(flow & LV_FLEX_COLUMN) == 0, (flow & LV_FLEX_WRAP) != 0, (flow & LV_FLEX_REVERSE) != 0,
              lv_obj_get_style_flex_main_place(cont, 0), lv_obj_get_style_flex_cross_place(cont, 0)};
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(cont, 0);
    // In a row layout, tracks are stacked vertically and therefore use the row padding, while
    // items within a track use the column padding; a column layout swaps the two.
    int32_t track_gap = f.row ? lv_obj_get_style_pad_row(cont, 0) : lv_obj_get_style_pad_column(cont, 0);
    int32_t item_gap = f.row ? lv_obj_get_style_pad_column(cont, 0) : lv_obj_get_style_pad_row(cont, 0);
    int32_t max_main = f.row ? lv_obj_get_content_width(cont) : lv_obj_get_content_height(cont);
    int32_t abs_y = cont->coords.y1 + lv_obj_get_style_space_top(cont, 0) - lv_obj_get_scroll_y(cont);
    int32_t abs_x = cont->coords.x1 + lv_obj_get_style_space_left(cont, 0) - lv_obj_get_scroll_x(cont);
    // Points to the coordinate that advances from track to track, so that the code below works for
    // rows and columns alike.
    int32_t * cross_pos = f.row ? &abs_y : &abs_x;
    int32_t w_set = lv_obj_get_style_width(cont, 0), h_set = lv_obj_get_style_height(cont, 0);
    // Content-sized containers have no free cross space: every track placement looks like start.
    if((f.row && h_set == LV_SIZE_CONTENT && cont->h_layout == 0) ||
       (!f.row && w_set == LV_SIZE_CONTENT && cont->w_layout == 0))
        track_place = LV_FLEX_ALIGN_START;
    int32_t n = (int32_t)attr(cont).children.size();
    int32_t gap = 0;
    Track t;
    // Placing the tracks needs their total size in advance, so they are collected once just for
    // measuring. Start placement needs no total and skips this run.
    if(track_place != LV_FLEX_ALIGN_START) {
        int32_t total = 0, cnt = 0;
        for(int32_t first = f.rev ? n - 1 : 0; first >= 0 && first < n;) {
            first = find_track_end(cont, f, first, max_main, item_gap, t);
            total += t.cross_size + track_gap;
            cnt++;
        }
        if(cnt) total -= track_gap;
        int32_t max_cross = f.row ? lv_obj_get_content_height(cont) : lv_obj_get_content_width(cont);
        place_content(track_place, max_cross, total, cnt, cross_pos, &gap);
    }
    // Tracks are collected again, because t holds one track at a time and its list of growing
    // items is needed for placement.
    for(int32_t first = f.rev ? n - 1 : 0; first >= 0 && first < n;) {
        int32_t next = find_track_end(cont, f, first, max_main, item_gap, t);
        children_repos(cont, f, first, next, abs_x, abs_y, max_main, item_gap, t);
        first = next;
        *cross_pos += t.cross_size + gap + track_gap;
    }
    // The children now have their final places, so a content-sized container can be measured again
    // within the same pass.
    if(w_set == LV_SIZE_CONTENT || h_set == LV_SIZE_CONTENT) lv_obj_refr_size(cont);
    lv_obj_send_event(cont, LV_EVENT_LAYOUT_CHANGED, nullptr);
}
}  // namespace lvc

/* ---- invalidation ---- */
bool lv_obj_area_is_visible(const lv_obj_t * obj, lv_area_t * area)
{
    // Clips *area in place to what can be seen and returns false if nothing is left. The contents
    // of *area are then not meaningful, so callers pass a copy.
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_obj_t * scr = lv_obj_get_screen(obj);
    lv_display_t * d = attr(scr).disp;
    // Objects on a screen that is neither shown, being the previous one, nor one of the display's
    // layers count as invisible, whatever their coordinates.
    if(!d || (scr != d->act_scr && scr != d->prev_scr && scr != d->top_layer && scr != d->sys_layer &&
              scr != d->bottom_layer))
        return false;
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        lv_area_t c = obj->coords;
        // The object may draw outside its coordinates by ext_draw_size. Parents further up clip at
        // their plain coordinates, unless they allow overflow.
        lv_area_increase(&c, attr(obj).ext_draw_size, attr(obj).ext_draw_size);
        if(!lv_area_intersect(area, area, &c)) return false;
    }
    for(const lv_obj_t * p = obj->parent; p; p = p->parent) {
        if(lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        if(!lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE) && !lv_area_intersect(area, area, &p->coords)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t * obj)
{
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t * obj, const lv_area_t * area)
{
    lv_display_t * d = lv_obj_get_display(obj);
    if(!d || !d->inv_enabled) return;
    lv_area_t a = *area;
    if(lv_obj_area_is_visible(obj, &a)) lv_inv_area(d, &a);
}

void lv_obj_invalidate(const lv_obj_t * obj)
{
    lv_area_t a = obj->coords;
    lv_area_increase(&a, attr(obj).ext_draw_size, attr(obj).ext_draw_size);
    lv_obj_invalidate_area(obj, &a);
}

void lv_obj_refresh_ext_draw_size(lv_obj_t * obj)
{
    int32_t s = 0;
    lv_obj_send_event(obj, LV_EVENT_REFR_EXT_DRAW_SIZE, &s);
    if(s != attr(obj).ext_draw_size) {
        // The first call covers the old drawing margin and the second the new one, so the right
        // area is redrawn whether the margin grows or shrinks.
        lv_obj_invalidate(obj);
        attr(obj).ext_draw_size = s;
        lv_obj_invalidate(obj);
    }
}

/* ---- scrolling ---- */
void lv_obj_set_scrollbar_mode(lv_obj_t * obj, lv_scrollbar_mode_t mode)
{
    if(attr(obj).scrollbar_mode == mode) return;
    attr(obj).scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t * obj) { return attr(obj).scrollbar_mode; }
void lv_obj_set_scroll_dir(lv_obj_t * obj, lv_dir_t dir) { attr(obj).scroll_dir = dir; }
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t * obj) { return attr(obj).scroll_dir; }
void lv_obj_set_scroll_snap_x(lv_obj_t * obj, lv_scroll_snap_t align) { attr(obj).snap_x = align; }
void lv_obj_set_scroll_snap_y(lv_obj_t * obj, lv_scroll_snap_t align) { attr(obj).snap_y = align; }
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t * obj) { return attr(obj).snap_x; }
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t * obj) { return attr(obj).snap_y; }
// The stored offset is the shift applied to the children, so it has the opposite sign: content
// moved left by 30 is stored as -30 and reported as 30.
int32_t lv_obj_get_scroll_x(const lv_obj_t * obj) { return -attr(obj).scroll.x; }
int32_t lv_obj_get_scroll_y(const lv_obj_t * obj) { return -attr(obj).scroll.y; }
int32_t lv_obj_get_scroll_top(lv_obj_t * obj) { return -attr(obj).scroll.y; }
int32_t lv_obj_get_scroll_left(lv_obj_t * obj) { return -attr(obj).scroll.x; }

// Returns how much content lies below the content box; a negative value means spare room. With y2
// = 99, 10 of bottom space and the lowest child ending at 129, the result is 129 - 89 = 40.
int32_t lv_obj_get_scroll_bottom(lv_obj_t * obj)
{
    int32_t child_res = LV_COORD_MIN;
    for(lv_obj_t * c : attr(obj).children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, c->coords.y2 + lv_obj_get_style_margin_bottom(c, 0));
    }
    int32_t pad_top = lv_obj_get_style_space_top(obj, 0), pad_bottom = lv_obj_get_style_space_bottom(obj, 0);
    if(child_res != LV_COORD_MIN) child_res -= obj->coords.y2 - pad_bottom;
    int32_t self_h = lv_obj_get_self_height(obj) - (lv_obj_get_height(obj) - pad_top - pad_bottom);
    // Child coordinates already include the scroll, but the object's own content height does not,
    // so the scrolled part is subtracted here.
    self_h -= lv_obj_get_scroll_y(obj);
    return LV_MAX(child_res, self_h);
}

int32_t lv_obj_get_scroll_right(lv_obj_t * obj)
{
    int32_t child_res = LV_COORD_MIN;
    for(lv_obj_t * c : attr(obj).children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        child_res = LV_MAX(child_res, c->coords.x2 + lv_obj_get_style_margin_right(c, 0));
    }
    int32_t pl = lv_obj_get_style_space_left(obj, 0), pr = lv_obj_get_style_space_right(obj, 0);
    if(child_res != LV_COORD_MIN) child_res -= obj->coords.x2 - pr;
    int32_t self_w = lv_obj_get_self_width(obj) - (lv_obj_get_width(obj) - pl - pr);
    self_w -= lv_obj_get_scroll_x(obj);
    return LV_MAX(child_res, self_w);
}

// Reports where scrolling will come to rest: the target of a running animation, or the current
// offset without one. Animations run on the stored, negated offset, hence the sign change.
void lv_obj_get_scroll_end(lv_obj_t * obj, lv_point_t * end)
{
    lv_anim_t * a = lv_anim_get(obj, lvc::scroll_x_anim);
    end->x = a ? -a->end_value : lv_obj_get_scroll_x(obj);
    a = lv_anim_get(obj, lvc::scroll_y_anim);
    end->y = a ? -a->end_value : lv_obj_get_scroll_y(obj);
}

namespace lvc {
// Moves the scroll offset and the non-floating children together, without checking limits. Both
// must change by the same amount, since position calculations subtract the offset.
lv_result_t obj_scroll_by_raw(lv_obj_t * obj, int32_t x, int32_t y)
{
    if(x == 0 && y == 0) return LV_RESULT_OK;
    attr(obj).scroll.x += x;
    attr(obj).scroll.y += y;
    lv_obj_move_children_by(obj, x, y, true);
    lv_result_t res = lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    // A result other than LV_RESULT_OK can mean that a handler deleted the object, so it is not
    // touched again.
    if(res != LV_RESULT_OK) return res;
    lv_obj_invalidate(obj);
    return LV_RESULT_OK;
}
void scroll_x_anim(void * obj, int32_t v)
{
    auto * o = static_cast<lv_obj_t *>(obj);
    // v is the stored offset to reach, not a step. Adding the reported scroll gives the
    // difference: v = -30 with 20 already scrolled moves the content by -10.
    obj_scroll_by_raw(o, v + lv_obj_get_scroll_x(o), 0);
}
void scroll_y_anim(void * obj, int32_t v)
{
    auto * o = static_cast<lv_obj_t *>(obj);
    obj_scroll_by_raw(o, 0, v + lv_obj_get_scroll_y(o));
}
}  // namespace lvc

static void scroll_end_cb(lv_anim_t * a)
{
    // Both axes share this callback; the end is reported once the last of them is gone.
    auto * obj = static_cast<lv_obj_t *>(a->var);
    int n = 0;
    if(lv_anim_get(obj, lvc::scroll_x_anim)) n++;
    if(lv_anim_get(obj, lvc::scroll_y_anim)) n++;
    if(n <= 1) lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Positive values move the content right or down, which lowers the reported scroll. No limits are
// applied; lv_obj_scroll_by_bounded() does that.
void lv_obj_scroll_by(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en)
{
    if(dx == 0 && dy == 0) return;
    if(anim_en == LV_ANIM_ON) {
        lv_display_t * d = lv_obj_get_display(obj);
        for(int axis = 0; axis < 2; axis++) {
            int32_t diff = axis == 0 ? dx : dy;
            if(!diff) continue;
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            lv_anim_set_deleted_cb(&a, scroll_end_cb);
            int32_t res = d ? (axis == 0 ? d->hor_res : d->ver_res) : 100;
            // Half the display resolution serves as the speed in pixels per second, with the
            // resulting time kept between 200 and 400 ms.
            lv_anim_set_duration(&a, lv_anim_speed_clamped((uint32_t)res >> 1, 200, 400));
            int32_t s = axis == 0 ? lv_obj_get_scroll_x(obj) : lv_obj_get_scroll_y(obj);
            lv_anim_set_values(&a, -s, -s + diff);
            lv_anim_set_exec_cb(&a, axis == 0 ? lvc::scroll_x_anim : lvc::scroll_y_anim);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            // The animation is passed along before it starts, so a handler can still adjust it.
            if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            lv_anim_start(&a);
        }
    }
    else {
        // Running animations would overwrite the new position on their next step, so they are
        // removed before the direct move.
        lv_anim_delete(obj, lvc::scroll_y_anim);
        lv_anim_delete(obj, lvc::scroll_x_anim);
        if(lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
        if(lvc::obj_scroll_by_raw(obj, dx, dy) != LV_RESULT_OK) return;
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    }
}

void lv_obj_scroll_by_bounded(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en)
{
    if(dx == 0 && dy == 0) return;
    // The limits below depend on child coordinates, which must be current.
    lv_obj_update_layout(obj);
    int32_t x_cur = -lv_obj_get_scroll_x(obj), x_b = x_cur + dx;
    if(x_b > 0) x_b = 0;
    if(x_b < 0) {
        // Hidden content on both sides adds up to the whole scroll range. With 20 scrolled and 30
        // left on the right, the range is 50, so dx = -60 is cut from an offset of -80 to -50 and
        // becomes -30.
        int32_t max = LV_MAX(0, lv_obj_get_scroll_left(obj) + lv_obj_get_scroll_right(obj));
        if(x_b < -max) x_b = -max;
    }
    int32_t y_cur = -lv_obj_get_scroll_y(obj), y_b = y_cur + dy;
    if(y_b > 0) y_b = 0;
    if(y_b < 0) {
        int32_t max = LV_MAX(0, lv_obj_get_scroll_top(obj) + lv_obj_get_scroll_bottom(obj));
        if(y_b < -max) y_b = -max;
    }
    dx = x_b - x_cur;
    dy = y_b - y_cur;
    if(dx || dy) lv_obj_scroll_by(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to_x(lv_obj_t * obj, int32_t x, lv_anim_enable_t anim_en)
{
    // Stops the old animation first, so that the distance is computed from an offset that no
    // longer changes.
    lv_anim_delete(obj, lvc::scroll_x_anim);
    lv_obj_scroll_by_bounded(obj, -x + lv_obj_get_scroll_x(obj), 0, anim_en);
}
void lv_obj_scroll_to_y(lv_obj_t * obj, int32_t y, lv_anim_enable_t anim_en)
{
    lv_anim_delete(obj, lvc::scroll_y_anim);
    lv_obj_scroll_by_bounded(obj, 0, -y + lv_obj_get_scroll_y(obj), anim_en);
}
void lv_obj_scroll_to(lv_obj_t * obj, int32_t x, int32_t y, lv_anim_enable_t anim_en)
{
    lv_obj_scroll_to_x(obj, x, anim_en);
    lv_obj_scroll_to_y(obj, y, anim_en);
}

// Scroll amount along one axis that brings [a1, a2] into the parent's content box, with snapping.
static int32_t scroll_axis(lv_obj_t * parent, bool hor, int32_t a1, int32_t a2, int32_t already, lv_scroll_snap_t snap)
{
    int32_t p1 = hor ? parent->coords.x1 : parent->coords.y1;
    int32_t p2 = hor ? parent->coords.x2 : parent->coords.y2;
    int32_t ps = hor ? lv_obj_get_style_pad_left(parent, 0) : lv_obj_get_style_pad_top(parent, 0);
    int32_t pe = hor ? lv_obj_get_style_pad_right(parent, 0) : lv_obj_get_style_pad_bottom(parent, 0);
    // already holds scrolling from inner levels that the coordinates do not show yet. A positive
    // start_diff means the area begins before the content box, a positive end_diff that it reaches
    // past the end.
    int32_t start_diff = p1 + ps - a1 - already;
    int32_t end_diff = -(p2 - pe - a2 - already);
    int32_t s = 0;
    // An area that covers the whole box, or fits it exactly, stays put, since moving it would
    // reveal one end and hide the other.
    if(start_diff >= 0 && end_diff >= 0) s = 0;
    else if(start_diff > 0) {
        s = start_diff;
        // Drops the movement if it would scroll past the start of the content; the branch below
        // does the same for the end.
        if((hor ? lv_obj_get_scroll_left(parent) : lv_obj_get_scroll_top(parent)) - s < 0) s = 0;
    }
    else if(end_diff > 0) {
        s = -end_diff;
        if((hor ? lv_obj_get_scroll_right(parent) : lv_obj_get_scroll_bottom(parent)) + s < 0) s = 0;
    }
    int32_t size = (hor ? lv_obj_get_width(parent) : lv_obj_get_height(parent)) - ps - pe;
    switch(snap) {
        // s cancels out in these formulas, so with snapping the result depends on the snap line
        // alone and replaces the distance found above.
        case LV_SCROLL_SNAP_START: s += p1 + ps - (a1 + s); break;
        case LV_SCROLL_SNAP_END: s += p2 - pe - (a2 + s); break;
        case LV_SCROLL_SNAP_CENTER: s += p1 + ps + size / 2 - ((a2 - a1 + 1) / 2 + a1 + s); break;
        default: break;
    }
    return s;
}

static void scroll_area_into_view(const lv_area_t * area, lv_obj_t * child, lv_point_t * scroll_value,
                                  lv_anim_enable_t anim_en)
{
    lv_obj_t * parent = child->parent;
    if(!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_dir_t dir = lv_obj_get_scroll_dir(parent);
    lv_scroll_snap_t sx = lv_obj_get_scroll_snap_x(parent), sy = lv_obj_get_scroll_snap_y(parent);
    // With snapping on an axis, the direct child of this parent is lined up, rather than the
    // possibly deeper area being brought into view.
    const lv_area_t * ax = sx != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    const lv_area_t * ay = sy != LV_SCROLL_SNAP_NONE ? &child->coords : area;
    int32_t y_scroll = scroll_axis(parent, false, ay->y1, ay->y2, scroll_value->y, sy);
    int32_t x_scroll = scroll_axis(parent, true, ax->x1, ax->x2, scroll_value->x, sx);
    bool y_del = lv_anim_delete(parent, lvc::scroll_y_anim);
    bool x_del = lv_anim_delete(parent, lvc::scroll_x_anim);
    if((y_del || x_del) && lv_obj_send_event(parent, LV_EVENT_SCROLL_END, nullptr) != LV_RESULT_OK) return;
    // Negative values move the content left or up. Movement in a direction that the parent does
    // not allow is dropped, one axis at a time.
    if((dir & LV_DIR_LEFT) == 0 && x_scroll < 0) x_scroll = 0;
    if((dir & LV_DIR_RIGHT) == 0 && x_scroll > 0) x_scroll = 0;
    if((dir & LV_DIR_TOP) == 0 && y_scroll < 0) y_scroll = 0;
    if((dir & LV_DIR_BOTTOM) == 0 && y_scroll > 0) y_scroll = 0;
    scroll_value->x += anim_en == LV_ANIM_OFF ? 0 : x_scroll;
    scroll_value->y += anim_en == LV_ANIM_OFF ? 0 : y_scroll;
    lv_obj_scroll_by(parent, x_scroll, y_scroll, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    if(obj->parent) scroll_area_into_view(&obj->coords, obj, &p, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    lv_obj_update_layout(obj);
    lv_point_t p = {0, 0};
    lv_area_t area = obj->coords;
    for(lv_obj_t * child = obj; child->parent; child = child->parent) scroll_area_into_view(&area, child, &p, anim_en);
}

bool lv_obj_is_scrolling(const lv_obj_t * obj)
{
    return lv_anim_get(const_cast<lv_obj_t *>(obj), lvc::scroll_x_anim) ||
           lv_anim_get(const_cast<lv_obj_t *>(obj), lvc::scroll_y_anim);
}

void lv_obj_update_snap(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    lv_obj_update_layout(obj);
    lv_point_t ep;
    lv_obj_get_scroll_end(obj, &ep);
    // Snap to the child nearest to the snap line (only the vertical axis is used by this firmware).
    lv_scroll_snap_t snap = lv_obj_get_scroll_snap_y(obj);
    if(snap == LV_SCROLL_SNAP_NONE) return;
    // LV_COORD_MAX marks that no snappable child was found, in which case nothing is scrolled.
    int32_t best = LV_COORD_MAX, best_dist = LV_COORD_MAX;
    int32_t pt = lv_obj_get_style_pad_top(obj, 0), pb = lv_obj_get_style_pad_bottom(obj, 0);
    for(lv_obj_t * c : attr(obj).children) {
        if(lv_obj_has_flag_any(c, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING) || !lv_obj_has_flag(c, LV_OBJ_FLAG_SNAPPABLE))
            continue;
        int32_t diff = 0;
        if(snap == LV_SCROLL_SNAP_START) diff = obj->coords.y1 + pt - c->coords.y1;
        else if(snap == LV_SCROLL_SNAP_END) diff = obj->coords.y2 - pb - c->coords.y2;
        else diff = (obj->coords.y1 + pt + (lv_obj_get_height(obj) - pt - pb) / 2) -
                    (c->coords.y1 + lv_obj_get_height(c) / 2);
        // The strict comparison keeps the earlier child when two are equally near. diff keeps its
        // sign: a snap line at 50 and a child centre at 58 give -8, which moves the content up by
        // 8.
        if(LV_ABS(diff) < best_dist) {
            best_dist = LV_ABS(diff);
            best = diff;
        }
    }
    if(best != LV_COORD_MAX) lv_obj_scroll_by(obj, 0, best, anim_en);
}

void lv_obj_readjust_scroll(lv_obj_t * obj, lv_anim_enable_t anim_en)
{
    int32_t sb = lv_obj_get_scroll_bottom(obj), st = lv_obj_get_scroll_top(obj);
    // Closes a gap below the content while some is still hidden above, for example after children
    // were removed. With st = 30 and sb = -50 it moves down by 30, so the top is not overshot.
    if(sb < 0 && st > 0) lv_obj_scroll_by(obj, 0, LV_MIN(st, -sb), anim_en);
}

// Computes the rectangles of both scroll bars in absolute coordinates. A bar that is not to be
// drawn stays an empty rectangle with its end before its start, which callers test for.
void lv_obj_get_scrollbar_area(lv_obj_t * obj, lv_area_t * hor, lv_area_t * ver)
{
    *hor = {0, 0, -1, -1};
    *ver = {0, 0, -1, -1};
    if(!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    lv_scrollbar_mode_t sm = attr(obj).scrollbar_mode;
    // No pointer input scrolls here, so "active" scroll bars never show.
    if(sm == LV_SCROLLBAR_MODE_OFF || sm == LV_SCROLLBAR_MODE_ACTIVE) return;
    int32_t st = lv_obj_get_scroll_top(obj), sb = lv_obj_get_scroll_bottom(obj);
    int32_t sl = lv_obj_get_scroll_left(obj), sr = lv_obj_get_scroll_right(obj);
    lv_dir_t dir = lv_obj_get_scroll_dir(obj);
    bool ver_draw = (dir & LV_DIR_VER) && (sm == LV_SCROLLBAR_MODE_ON || st > 0 || sb > 0);
    bool hor_draw = (dir & LV_DIR_HOR) && (sm == LV_SCROLLBAR_MODE_ON || sl > 0 || sr > 0);
    if(!ver_draw && !hor_draw) return;
    int32_t end_space = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    int32_t side_space = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    int32_t tickness = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    int32_t obj_h = lv_obj_get_height(obj), obj_w = lv_obj_get_width(obj);
    // Each bar is shortened by the thickness of the other when both are drawn, so they do not
    // overlap in the corner.
    int32_t ver_req = ver_draw ? tickness : 0, hor_req = hor_draw ? tickness : 0;
    const int32_t min_size = 10;
    if(ver_draw) {
        int32_t content_h = obj_h + st + sb;
        int32_t track = obj_h - end_space * 2 - hor_req;
        // The bar takes the same share of the track as the visible part has of the content, but at
        // least min_size: a height of 100 with 200 of content and a track of 100 gives 50.
        int32_t sb_h = LV_MAX(content_h ? (track * obj_h) / content_h : track, min_size);
        int32_t rem = track - sb_h;
        int32_t scroll_h = content_h - obj_h;
        ver->x2 = obj->coords.x2 - side_space;
        ver->x1 = ver->x2 - tickness + 1;
        // Nothing to scroll, which happens when the mode forces the bar on; it then fills the
        // whole track.
        if(scroll_h <= 0) {
            ver->y1 = obj->coords.y1 + end_space;
            ver->y2 = obj->coords.y2 - end_space - hor_req;
        }
        else {
            // Placed by what remains below: with rem = 50, sb = 80 and scroll_h = 100, the bar
            // starts at 50 - 40 = 10. The limits afterwards keep it inside the track when content
            // is scrolled beyond its range.
            int32_t sb_y = rem - (rem * sb) / scroll_h;
            ver->y1 = obj->coords.y1 + sb_y + end_space;
            ver->y2 = ver->y1 + sb_h - 1;
            ver->y1 = LV_MAX(ver->y1, obj->coords.y1 + end_space);
            ver->y2 = LV_MIN(ver->y2, obj->coords.y2 - hor_req - end_space);
        }
    }
    if(hor_draw) {
        int32_t content_w = obj_w + sl + sr;
        int32_t track = obj_w - end_space * 2 - ver_req;
        int32_t sb_w = LV_MAX(content_w ? (track * obj_w) / content_w : track, min_size);
        int32_t rem = track - sb_w;
        int32_t scroll_w = content_w - obj_w;
        // The horizontal bar reuses the same two paddings: the right one is its distance from the
        // bottom edge, the top one the space at its ends.
        hor->y2 = obj->coords.y2 - side_space;
        hor->y1 = hor->y2 - tickness + 1;
        if(scroll_w <= 0) {
            hor->x1 = obj->coords.x1 + end_space;
            hor->x2 = obj->coords.x2 - end_space - ver_req;
        }
        else {
            int32_t sb_x = rem - (rem * sr) / scroll_w;
            hor->x1 = obj->coords.x1 + sb_x + end_space;
            hor->x2 = hor->x1 + sb_w - 1;
            hor->x1 = LV_MAX(hor->x1, obj->coords.x1 + end_space);
            hor->x2 = LV_MIN(hor->x2, obj->coords.x2 - ver_req - end_space);
        }
    }
}

void lv_obj_scrollbar_invalidate(lv_obj_t * obj)
{
    lv_area_t h, v;
    // Uses the same geometry as draw_scrollbar(), so the area marked for redraw matches the bars
    // that are drawn.
    lv_obj_get_scrollbar_area(obj, &h, &v);
    if(lv_area_get_size(&h) > 0 && h.x2 >= h.x1) lv_obj_invalidate_area(obj, &h);
    if(lv_area_get_size(&v) > 0 && v.x2 >= v.x1) lv_obj_invalidate_area(obj, &v);
}

namespace lvc {
void draw_scrollbar(lv_obj_t * obj, lv_layer_t * layer)
{
    lv_area_t h, v;
    lv_obj_get_scrollbar_area(obj, &h, &v);
    bool hv = h.x2 >= h.x1 && h.y2 >= h.y1, vv = v.x2 >= v.x1 && v.y2 >= v.y1;
    if(!hv && !vv) return;
    lv_draw_rect_dsc_t d;
    lv_draw_rect_dsc_init(&d);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &d);
    // Skips drawing when both background and border are practically transparent.
    if(d.bg_opa < LV_OPA_MIN && d.border_opa < LV_OPA_MIN) return;
    if(hv) lv_draw_rect(layer, &d, &h);
    if(vv) lv_draw_rect(layer, &d, &v);
}
}  // namespace lvc
