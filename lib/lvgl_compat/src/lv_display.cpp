// Displays: screens and layers, invalidation, refresh and flush; themes; groups.
#include <algorithm>

#include "lv_internal.hpp"

using lvc::attr;
using lvc::g;

// Draws each display's changed parts into one full-frame buffer and hands them to its flush
// callback, and also holds the themes and the focus groups. lv_inv_area collects dirty areas and
// wakes the refresh timer; display_refr then settles layouts, merges the areas into one box, draws
// the layers from bottom to top and flushes. The timer pauses itself on each run, so an idle
// display does no work. A display needs a buffer from lv_display_set_buffers before anything is
// drawn, and every flush has to be answered with lv_display_flush_ready. Groups keep an ordered
// object list, and each object points back to its group.
static void refr_timer_cb(lv_timer_t * t) { lvc::display_refr(static_cast<lv_display_t *>(lv_timer_get_user_data(t))); }

// Strips the theme's styles, so the layer is transparent and the screens below show through, and
// makes it unclickable, so that it does not take input meant for them.
static lv_obj_t * create_layer(void)
{
    lv_obj_t * o = lv_obj_create(nullptr);
    lv_obj_remove_style_all(o);
    lv_obj_remove_flag(o, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res)
{
    auto * d = new lv_display_t;
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    g().displays.push_back(d);
    lv_display_t * old_def = g().default_disp;
    // Objects created without a parent attach to the default display, so the new one takes that
    // role while its screen and layers are made. Afterwards the earlier default returns; a first
    // display stays the default.
    g().default_disp = d;
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, d);
    d->act_scr = lv_obj_create(nullptr);
    d->top_layer = create_layer();
    d->sys_layer = create_layer();
    d->bottom_layer = create_layer();
    if(old_def) g().default_disp = old_def;
    lv_obj_invalidate(d->act_scr);
    return d;
}

// The loop over the screens ends because deleting a screen takes it off the list through
// display_screen_deleted. The layers are screens too and go the same way.
void lv_display_delete(lv_display_t * disp)
{
    if(!disp) return;
    while(!disp->screens.empty()) lv_obj_delete(disp->screens.back());
    // The timer carries the display as its user data, so it must be gone before the display is
    // freed.
    lv_timer_delete(disp->refr_timer);
    auto & l = g().displays;
    l.erase(std::remove(l.begin(), l.end(), disp), l.end());
    // The oldest remaining display takes over as default, or none if this was the last.
    if(g().default_disp == disp) g().default_disp = l.empty() ? nullptr : l.front();
    delete disp;
}

namespace lvc {
void displays_delete_all()
{
    while(!g().displays.empty()) lv_display_delete(g().displays.back());
}
// Clears each role the screen had, so that no pointer to the freed object is left; refr_area skips
// roles that are null.
void display_screen_deleted(lv_obj_t * scr)
{
    lv_display_t * d = attr(scr).disp;
    if(!d) return;
    d->screens.erase(std::remove(d->screens.begin(), d->screens.end(), scr), d->screens.end());
    if(d->act_scr == scr) d->act_scr = nullptr;
    if(d->prev_scr == scr) d->prev_scr = nullptr;
    if(d->top_layer == scr) d->top_layer = nullptr;
    if(d->sys_layer == scr) d->sys_layer = nullptr;
    if(d->bottom_layer == scr) d->bottom_layer = nullptr;
}
}  // namespace lvc

void lv_display_set_default(lv_display_t * disp) { g().default_disp = disp; }
lv_display_t * lv_display_get_default(void) { return g().default_disp; }
lv_display_t * lv_display_get_next(lv_display_t * disp)
{
    auto & l = g().displays;
    if(!disp) return l.empty() ? nullptr : l.front();
    auto it = std::find(l.begin(), l.end(), disp);
    return it == l.end() || it + 1 == l.end() ? nullptr : *(it + 1);
}

// Lets callers pass null for the default display. The result is still null when no display exists,
// which some callers check and others take as a precondition.
static lv_display_t * disp_or_def(const lv_display_t * d)
{
    return d ? const_cast<lv_display_t *>(d) : g().default_disp;
}

void lv_display_set_resolution(lv_display_t * disp, int32_t hor_res, int32_t ver_res)
{
    disp = disp_or_def(disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    for(lv_obj_t * scr : disp->screens) {
        // Screens have no parent that could size them, so their coordinates are set directly. The
        // event and the dirty mark then make the contents follow.
        scr->coords = {0, 0, hor_res - 1, ver_res - 1};
        lv_obj_send_event(scr, LV_EVENT_SIZE_CHANGED, nullptr);
        lv_obj_mark_layout_as_dirty(scr);
    }
    lv_display_send_event(disp, LV_EVENT_RESOLUTION_CHANGED, nullptr);
    lv_area_t a = {0, 0, hor_res - 1, ver_res - 1};
    lv_inv_area(disp, &a);
}
int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp) { return disp_or_def(disp)->hor_res; }
int32_t lv_display_get_vertical_resolution(const lv_display_t * disp) { return disp_or_def(disp)->ver_res; }

void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode)
{
    LV_UNUSED(buf2);  // one full-frame buffer: the second buffer of double buffering is not used
    disp = disp_or_def(disp);
    // Each refresh draws at screen coordinates into a whole frame, which a partial buffer could
    // not hold.
    if(render_mode == LV_DISPLAY_RENDER_MODE_PARTIAL) {
        LV_LOG_ERROR("partial render mode is not supported; use direct or full mode");
        return;
    }
    uint32_t stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, disp->color_format);
    // The buffer must hold every row including padding: 320 x 240 in RGB565 with an unpadded
    // stride needs 640 * 240 = 153600 bytes. On failure the previous buffer setup stays in place.
    if(buf_size < stride * (uint32_t)disp->ver_res) {
        LV_LOG_ERROR("buffer too small: %u < %u", (unsigned)buf_size, (unsigned)(stride * (uint32_t)disp->ver_res));
        return;
    }
    lv_draw_buf_init(&disp->buf, (uint32_t)disp->hor_res, (uint32_t)disp->ver_res, disp->color_format, stride, buf1,
                     buf_size);
    disp->has_buf = true;
    disp->render_mode = render_mode;
    // Nothing has been drawn into the new buffer yet, so the whole screen is marked dirty.
    lv_area_t a = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_inv_area(disp, &a);
}

lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp)
{
    disp = disp_or_def(disp);
    return disp && disp->has_buf ? &disp->buf : nullptr;
}

void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb) { disp_or_def(disp)->flush_cb = flush_cb; }
void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb) { disp_or_def(disp)->flush_wait_cb = wait_cb; }
void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format)
{
    disp = disp_or_def(disp);
    disp->color_format = color_format;
    if(disp->has_buf) {
        disp->buf.header.cf = color_format;
        disp->buf.header.stride = lv_draw_buf_width_to_stride((uint32_t)disp->hor_res, color_format) & 0xFFFF;
    }
    lv_display_send_event(disp, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
}
lv_color_format_t lv_display_get_color_format(lv_display_t * disp) { return disp_or_def(disp)->color_format; }
// Releases the buffer after a flush. It may be called inside flush_cb or later, for example when a
// transfer completes; until then display_refr waits before drawing again.
void lv_display_flush_ready(lv_display_t * disp) { disp_or_def(disp)->flushing = false; }
bool lv_display_flush_is_last(lv_display_t * disp) { return disp_or_def(disp)->flushing_last; }
void lv_display_set_user_data(lv_display_t * disp, void * user_data) { disp_or_def(disp)->user_data = user_data; }
void * lv_display_get_user_data(lv_display_t * disp) { return disp_or_def(disp)->user_data; }
void lv_display_set_driver_data(lv_display_t * disp, void * driver_data) { disp_or_def(disp)->driver_data = driver_data; }
void * lv_display_get_driver_data(lv_display_t * disp) { return disp_or_def(disp)->driver_data; }
lv_obj_t * lv_display_get_screen_active(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->act_scr : nullptr; }
lv_obj_t * lv_display_get_screen_prev(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->prev_scr : nullptr; }
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->top_layer : nullptr; }
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->sys_layer : nullptr; }
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->bottom_layer : nullptr; }
lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp) { return disp_or_def(disp)->refr_timer; }

void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th)
{
    disp = disp_or_def(disp);
    disp->theme = th;
    // Like LVGL: only a display that has nothing on it yet gets the theme on its screen.
    if(disp->act_scr && lv_obj_get_child_count(disp->act_scr) == 0 && disp->screens.size() == 4)
        lv_theme_apply(disp->act_scr);
}
lv_theme_t * lv_display_get_theme(lv_display_t * disp) { disp = disp_or_def(disp); return disp ? disp->theme : nullptr; }

void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data)
{
    disp_or_def(disp)->events.push_back({event_cb, user_data, (uint32_t)filter});
}
bool lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data)
{
    auto & ev = disp_or_def(disp)->events;
    auto n = ev.size();
    ev.erase(std::remove_if(ev.begin(), ev.end(),
                            [&](const lv_event_dsc_t & d) { return d.cb == event_cb && d.user_data == user_data; }),
             ev.end());
    return ev.size() != n;
}
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param)
{
    // Works on a copy, so a callback may add or remove handlers during the walk; such changes take
    // effect with the next event.
    std::vector<lv_event_dsc_t> list = disp->events;
    for(const lv_event_dsc_t & d : list) {
        if(d.filter != LV_EVENT_ALL && d.filter != (uint32_t)code) continue;
        lv_event_t e{};
        e.current_target = disp;
        e.original_target = disp;
        e.code = code;
        e.param = param;
        e.user_data = d.user_data;
        d.cb(&e);
        if(e.stop_processing) break;
    }
    return LV_RESULT_OK;
}
void lv_display_enable_invalidation(lv_display_t * disp, bool en) { disp_or_def(disp)->inv_enabled = en; }
bool lv_display_is_invalidation_enabled(lv_display_t * disp) { return disp_or_def(disp)->inv_enabled; }

void lv_screen_load(lv_obj_t * scr)
{
    lv_display_t * d = lv_obj_get_display(scr);
    // Loading the screen that is already active does nothing and sends no events.
    if(!d || d->act_scr == scr) return;
    lv_obj_t * old = d->act_scr;
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // The start events are sent while act_scr still names the old screen, the loaded and unloaded
    // events once it names the new one.
    d->act_scr = scr;
    d->prev_scr = nullptr;
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if(old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
    lv_obj_invalidate(scr);
}

void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p)
{
    disp = disp_or_def(disp);
    if(!disp) return;
    // A null area discards everything collected so far.
    if(!area_p) {
        disp->inv_areas.clear();
        return;
    }
    // Changes made while drawing are ignored; otherwise a draw handler that invalidates its object
    // would wake the timer again after every refresh.
    if(disp->rendering || !disp->inv_enabled) return;
    lv_area_t scr = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a;
    if(!lv_area_intersect(&a, area_p, &scr)) return;
    // Full mode redraws the whole frame, whatever the size of the change.
    if(disp->render_mode == LV_DISPLAY_RENDER_MODE_FULL) a = scr;
    // An area already covered adds nothing, and the timer was woken when the covering one was
    // stored. At 32 entries the list collapses into one area for the whole screen.
    for(const lv_area_t & o : disp->inv_areas)
        if(lv_area_is_in(&a, &o, 0)) return;
    // The areas are merged into one bounding box per refresh anyway: keep the list short.
    if(disp->inv_areas.size() >= 32) disp->inv_areas.assign(1, scr);
    else disp->inv_areas.push_back(a);
    // display_refr paused the timer, so without this the change would wait until something else
    // resumed it.
    if(disp->refr_timer) lv_timer_resume(disp->refr_timer);
}

/* ---- refresh ---- */
static lv_obj_t * get_top_obj(const lv_area_t * area, lv_obj_t * obj)
{
    // Finds the deepest object that covers the whole area opaquely, so drawing can start there and
    // skip what lies behind. An object that is hidden, translucent or blended cannot hide what is
    // below, and neither can its children.
    if(!lv_area_is_in(area, &obj->coords, 0)) return nullptr;
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return nullptr;
    if(lv_obj_get_style_opa(obj, 0) < LV_OPA_MAX || lv_obj_get_style_opa_layered(obj, 0) < LV_OPA_MAX ||
       lv_obj_get_style_blend_mode(obj, 0) != LV_BLEND_MODE_NORMAL)
        return nullptr;
    lv_cover_check_info_t info = {LV_COVER_RES_COVER, area};
    lv_obj_send_event(obj, LV_EVENT_COVER_CHECK, &info);
    if(info.res == LV_COVER_RES_MASKED) return nullptr;
    auto & ch = attr(obj).children;
    // Later children are drawn over earlier ones, so the search runs from the last to the first.
    for(auto it = ch.rbegin(); it != ch.rend(); ++it) {
        lv_obj_t * found = get_top_obj(area, *it);
        if(found) return found;
    }
    return info.res == LV_COVER_RES_COVER ? obj : nullptr;
}

// Draws top, then all that lies above it: at each level up, the siblings after the branch just
// drawn, followed by the parent's post-draw events. The parents' main drawing is left out, since
// top either covers it or is a screen without a parent.
static void refr_obj_and_children(lv_layer_t * layer, lv_obj_t * top)
{
    lvc::obj_refr(layer, top);
    lv_obj_t * border = top;
    for(lv_obj_t * parent = top->parent; parent; parent = parent->parent) {
        bool go = false;
        for(size_t i = 0; i < attr(parent).children.size(); i++) {
            lv_obj_t * child = attr(parent).children[i];
            // Siblings before the branch lie behind it and are skipped. With children A, B, C and
            // the branch in B, only C is drawn.
            if(go) lvc::obj_refr(layer, child);
            else if(child == border) go = true;
        }
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST_BEGIN, layer);
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST, layer);
        lv_obj_send_event(parent, LV_EVENT_DRAW_POST_END, layer);
        border = parent;
    }
}

static void refr_area(lv_display_t * d, const lv_area_t & area)
{
    lv_layer_t layer{};
    layer.draw_buf = &d->buf;
    layer.buf_area = {0, 0, d->hor_res - 1, d->ver_res - 1};
    layer.color_format = d->color_format;
    layer._clip_area = area;
    // Formats with alpha blend onto what the buffer holds, so the old pixels must go first. In an
    // opaque format new pixels replace the old ones.
    if(lv_color_format_has_alpha(d->color_format)) lv_draw_buf_clear(&d->buf, &area);
    lv_obj_t * top = d->act_scr ? get_top_obj(&area, d->act_scr) : nullptr;
    // The bottom layer is drawn only if nothing on the active screen covers the whole area;
    // otherwise it would be painted over completely.
    if(!top && d->bottom_layer) refr_obj_and_children(&layer, d->bottom_layer);
    if(d->prev_scr) refr_obj_and_children(&layer, d->prev_scr);
    if(d->act_scr) refr_obj_and_children(&layer, top ? top : d->act_scr);
    if(d->top_layer) refr_obj_and_children(&layer, d->top_layer);
    if(d->sys_layer) refr_obj_and_children(&layer, d->sys_layer);
}

namespace lvc {
void display_refr(lv_display_t * d)
{
    // Resumed by the next invalidation: an unchanged display costs nothing.
    lv_timer_pause(d->refr_timer);
    lv_display_send_event(d, LV_EVENT_REFR_START, nullptr);
    // Layouts come before the areas are merged, because moving objects invalidates more areas,
    // which then belong to this refresh.
    for(lv_obj_t * scr : {d->act_scr, d->prev_scr, d->bottom_layer, d->top_layer, d->sys_layer})
        if(scr) lv_obj_update_layout(scr);
    if(d->act_scr && !d->inv_areas.empty() && d->has_buf) {
        // There is one buffer, so drawing must wait until the previous flush has finished reading
        // it.
        while(d->flushing) {
            if(d->flush_wait_cb) d->flush_wait_cb(d);
            else lv_delay_ms(1);
        }
        lv_area_t area = d->inv_areas[0];
        // One box holds all changes: (0,0)-(9,9) and (50,50)-(59,59) give (0,0)-(59,59), including
        // unchanged pixels between them.
        for(const lv_area_t & a : d->inv_areas) lv_area_join(&area, &area, &a);
        d->inv_areas.clear();
        d->rendering = true;
        lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
        refr_area(d, area);
        lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
        d->rendering = false;
        if(d->flush_cb) {
            // Set before the callback, which may finish at once and call lv_display_flush_ready;
            // setting it afterwards would leave the display waiting for ever.
            d->flushing = true;
            // Each refresh flushes a single area, so this one is also the last.
            d->flushing_last = true;
            lv_display_send_event(d, LV_EVENT_FLUSH_START, &area);
            // The data pointer is the start of the whole frame and not of the area, so the
            // callback has to offset into it by the area's corner and the stride.
            d->flush_cb(d, &area, d->buf.data);
            lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, &area);
        }
    }
    d->inv_areas.clear();
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
}
}  // namespace lvc

void lv_refr_now(lv_display_t * disp)
{
    lv_lock();
    // Animations move first, so the frame drawn here shows their current values. A null display
    // then refreshes all displays at once, without waiting for their timers.
    lv_anim_refr_now();
    if(disp) lvc::display_refr(disp);
    else
        for(lv_display_t * d : g().displays) lvc::display_refr(d);
    lv_unlock();
}

/* ---- themes ---- */
lv_theme_t * lv_theme_get_from_obj(lv_obj_t * obj)
{
    // Falls back to the default display for a null object and for one without a display. Without
    // any display there is no theme.
    lv_display_t * d = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    if(!d) d = lv_display_get_default();
    return d ? d->theme : nullptr;
}

static void apply_theme_rec(lv_theme_t * th, lv_obj_t * obj)
{
    // The base theme goes first, so that the derived one can build on it or override it. The chain
    // of parents must not form a loop, or this recursion would not end.
    if(th->parent) apply_theme_rec(th->parent, obj);
    if(th->apply_cb) th->apply_cb(th, obj);
}

void lv_theme_apply(lv_obj_t * obj)
{
    lv_theme_t * th = lv_theme_get_from_obj(obj);
    if(!th) return;
    // Starts from a clean object, so applying a theme twice does not pile up styles; styles the
    // caller added are removed as well. Without a theme the object is left alone.
    lv_obj_remove_style_all(obj);
    apply_theme_rec(th, obj);
}
void lv_theme_set_parent(lv_theme_t * new_theme, lv_theme_t * parent) { new_theme->parent = parent; }
void lv_theme_set_apply_cb(lv_theme_t * theme, lv_theme_apply_cb_t apply_cb) { theme->apply_cb = apply_cb; }
// The theme getters tolerate a missing theme: fonts come back as null and colours as black.
const lv_font_t * lv_theme_get_font_small(lv_obj_t * obj) { lv_theme_t * t = lv_theme_get_from_obj(obj); return t ? t->font_small : nullptr; }
const lv_font_t * lv_theme_get_font_normal(lv_obj_t * obj) { lv_theme_t * t = lv_theme_get_from_obj(obj); return t ? t->font_normal : nullptr; }
const lv_font_t * lv_theme_get_font_large(lv_obj_t * obj) { lv_theme_t * t = lv_theme_get_from_obj(obj); return t ? t->font_large : nullptr; }
lv_color_t lv_theme_get_color_primary(lv_obj_t * obj) { lv_theme_t * t = lv_theme_get_from_obj(obj); return t ? t->color_primary : lv_color_black(); }
lv_color_t lv_theme_get_color_secondary(lv_obj_t * obj) { lv_theme_t * t = lv_theme_get_from_obj(obj); return t ? t->color_secondary : lv_color_black(); }

/* ---- groups ---- */
lv_group_t * lv_group_create(void)
{
    auto * gr = new lv_group_t;
    g().groups.push_back(gr);
    return gr;
}

void lv_group_delete(lv_group_t * group)
{
    if(!group) return;
    if(group->focused) {
        lv_obj_t * f = group->focused;
        // Cleared before the event, so a handler that asks for the focused object no longer finds
        // this one.
        group->focused = nullptr;
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_invalidate(f);
    }
    // Objects outlive their group, so their pointers back to it must be cleared before it is
    // freed.
    for(lv_obj_t * o : group->objs) attr(o).group = nullptr;
    if(g().default_group == group) g().default_group = nullptr;
    auto & l = g().groups;
    l.erase(std::remove(l.begin(), l.end(), group), l.end());
    delete group;
}

namespace lvc {
// Sends no events and leaves the objects' group pointers alone. lv_deinit calls it after the
// displays, and the screens on them, have been deleted.
void group_remove_all_on_deinit()
{
    for(lv_group_t * gr : g().groups) delete gr;
    g().groups.clear();
}
}  // namespace lvc

void lv_group_set_default(lv_group_t * group) { g().default_group = group; }
lv_group_t * lv_group_get_default(void) { return g().default_group; }

// An object is out of sight if it or any of its ancestors is hidden, so the whole chain is
// checked.
static bool obj_hidden_rec(const lv_obj_t * o)
{
    for(; o; o = o->parent)
        if(lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return true;
    return false;
}

static void focus_change(lv_group_t * gr, lv_obj_t * next)
{
    if(gr->focused) {
        lv_obj_t * old = gr->focused;
        // A result other than OK means that a handler deleted the object, so neither it nor the
        // rest of the change is carried on.
        if(lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr) != LV_RESULT_OK) return;
        lv_obj_invalidate(old);
    }
    gr->focused = next;
    if(lv_obj_send_event(next, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) return;
    lv_obj_invalidate(next);
    // Called last, when the group already names the new object and its handlers have run.
    if(gr->focus_cb) gr->focus_cb(gr);
}

// Moves the focus one step in `dir` (+1 next, -1 previous), skipping hidden and disabled objects.
static bool focus_step(lv_group_t * gr, int dir, bool wrap)
{
    // A frozen group keeps its focus, so neither the next nor the previous step moves it.
    if(gr->frozen || gr->objs.empty()) return false;
    int32_t n = (int32_t)gr->objs.size();
    auto it = std::find(gr->objs.begin(), gr->objs.end(), gr->focused);
    int32_t cur = it == gr->objs.end() ? -1 : (int32_t)(it - gr->objs.begin());
    int32_t i = cur;
    for(int32_t tries = 0; tries < n; tries++) {
        // With nothing focused the walk starts at the first object going forward, or at the last
        // going back.
        if(cur < 0 && tries == 0) i = dir > 0 ? 0 : n - 1;
        else {
            i += dir;
            if(i < 0 || i >= n) {
                if(!wrap) return false;
                // Adding n first keeps the operand from being negative: of three objects, -1
                // becomes 2 and 3 becomes 0.
                i = (i + n) % n;
            }
        }
        // Back at the start means that no other object can take the focus.
        if(i == cur) return false;
        lv_obj_t * o = gr->objs[(size_t)i];
        if(lv_obj_has_state(o, LV_STATE_DISABLED) || obj_hidden_rec(o)) continue;
        focus_change(gr, o);
        return true;
    }
    return false;
}

// Wraps whatever the group's own setting is, so an object after or before the lost one can be
// found.
static void group_refocus(lv_group_t * gr) { focus_step(gr, 1, true); }

void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj)
{
    if(!group || !obj) return;
    if(attr(obj).group == group) return;
    // An object belongs to one group at a time, so it leaves the old one first, which may move the
    // focus there.
    if(attr(obj).group) lv_group_remove_obj(obj);
    attr(obj).group = group;
    group->objs.push_back(obj);
    // The first object gets the focus at once, unless it is hidden or disabled or the group is
    // frozen.
    if(group->objs.size() == 1) group_refocus(group);
}

// Exchanges the places in the focus order; the focus stays with its object. Objects in different
// groups, or in none, are left as they are.
void lv_group_swap_obj(lv_obj_t * obj1, lv_obj_t * obj2)
{
    lv_group_t * gr = attr(obj1).group;
    if(!gr || gr != attr(obj2).group) return;
    auto a = std::find(gr->objs.begin(), gr->objs.end(), obj1);
    auto b = std::find(gr->objs.begin(), gr->objs.end(), obj2);
    std::iter_swap(a, b);
}

void lv_group_remove_obj(lv_obj_t * obj)
{
    lv_group_t * gr = attr(obj).group;
    if(!gr) return;
    if(gr->focused == obj) {
        // The focus has to leave this object, and focus_step refuses while the group is frozen.
        gr->frozen = false;
        if(gr->objs.size() == 1) gr->focused = nullptr;
        else group_refocus(gr);
        // Still focused here means that no other object could take over. The erase comes after
        // this, because focus_step needs the object's position to find its neighbour.
        if(gr->focused == obj) gr->focused = nullptr;
    }
    gr->objs.erase(std::remove(gr->objs.begin(), gr->objs.end(), obj), gr->objs.end());
    attr(obj).group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t * group)
{
    if(group->focused) {
        lv_obj_t * f = group->focused;
        group->focused = nullptr;
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
        lv_obj_invalidate(f);
    }
    for(lv_obj_t * o : group->objs) attr(o).group = nullptr;
    group->objs.clear();
}

// Unlike the stepping functions this does not skip hidden or disabled objects. It does respect a
// frozen group, and it ends editing first.
void lv_group_focus_obj(lv_obj_t * obj)
{
    if(!obj) return;
    lv_group_t * gr = attr(obj).group;
    if(!gr || gr->frozen) return;
    lv_group_set_editing(gr, false);
    // Focusing the same object again still notifies the callback and the object, but sends no
    // defocus event.
    if(gr->focused == obj) {
        if(gr->focus_cb) gr->focus_cb(gr);
        lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
        return;
    }
    focus_change(gr, obj);
}

void lv_group_focus_next(lv_group_t * group) { focus_step(group, 1, group->wrap); }
void lv_group_focus_prev(lv_group_t * group) { focus_step(group, -1, group->wrap); }
void lv_group_focus_freeze(lv_group_t * group, bool en) { group->frozen = en; }
void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb) { group->focus_cb = focus_cb; }
void lv_group_set_editing(lv_group_t * group, bool edit)
{
    if(!group || group->editing == edit) return;
    group->editing = edit;
    if(group->focused) {
        // The focus event is sent again so that the object can adapt to the new mode; an unchanged
        // mode has already returned above and sends nothing.
        if(lv_obj_send_event(group->focused, LV_EVENT_FOCUSED, nullptr) != LV_RESULT_OK) return;
        lv_obj_invalidate(group->focused);
    }
}
void lv_group_set_wrap(lv_group_t * group, bool en) { group->wrap = en; }
lv_obj_t * lv_group_get_focused(const lv_group_t * group) { return group ? group->focused : nullptr; }
bool lv_group_get_editing(const lv_group_t * group) { return group && group->editing; }
bool lv_group_get_wrap(lv_group_t * group) { return group->wrap; }
uint32_t lv_group_get_obj_count(lv_group_t * group) { return (uint32_t)group->objs.size(); }
// An index past the end gives null, so callers can count up until they get it.
lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index)
{
    return index < group->objs.size() ? group->objs[index] : nullptr;
}
void * lv_group_get_user_data(lv_group_t * group) { return group->user_data; }
void lv_group_set_user_data(lv_group_t * group, void * user_data) { group->user_data = user_data; }
