// Style objects, style lookup on objects with states, parts and inheritance, draw descriptors.
#include <algorithm>
#include <cstdlib>

#include "lv_internal.hpp"

using lvc::attr;
using lvc::g;

namespace {
// Keeps each style as a heap array of property and value pairs, resolves a property for one part
// of an object, and fills draw descriptors from the resolved values. An object's style list holds
// its own local styles first and then shared ones, newest first, and lookup relies on that order
// to settle ties. A lookup goes through matching states, then for inheritable properties the main
// part and the parents, and ends at a default. Changes made through an object end in
// lv_obj_refresh_style, while edits to a shared style reach the screen only after
// lv_obj_report_style_change.
struct StyleEntry {
    lv_style_prop_t prop;
    lv_style_value_t value;
};

#define FLAG_X(n, N, t, f) f,
#define FLAG_XC(n, N, f) f,
// Indexed directly by property id, so the leading 0 fills the slot of id 0 and the list must stay
// in id order.
const uint8_t prop_flags[] = {0, LV_STYLE_PROPS(FLAG_X, FLAG_XC, FLAG_X)};
#undef FLAG_X
#undef FLAG_XC

StyleEntry * entries(const lv_style_t * s) { return static_cast<StyleEntry *>(s->values_and_props); }
// Ids that differ by 32 share a bit, for example 5 and 37. A clear bit proves that a property is
// absent; a set bit only means that the array has to be searched.
uint32_t group_bit(lv_style_prop_t prop) { return 1u << (prop & 31); }
}  // namespace

bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag)
{
    // The wildcard is not an index into the table. It answers true for every flag, so a change of
    // a whole style is handled as both layout-relevant and inheritable.
    if(prop == LV_STYLE_PROP_ANY) return true;
    if(prop >= LV_STYLE_LAST_BUILT_IN_PROP) return false;
    return (prop_flags[prop] & flag) != 0;
}

// Clears the struct without freeing, so it is meant for fresh storage; a style that already holds
// properties goes through lv_style_reset.
void lv_style_init(lv_style_t * style) { memset(style, 0, sizeof(*style)); }

// Also works on an initialised but empty style, since free accepts null. Objects that list the
// style keep their pointer and are not refreshed here.
void lv_style_reset(lv_style_t * style)
{
    free(style->values_and_props);
    lv_style_init(style);
}

// Overwrites an existing entry in place or appends one, so a property occurs at most once per
// style. No object is notified.
void lv_style_set_prop(lv_style_t * style, lv_style_prop_t prop, lv_style_value_t value)
{
    StyleEntry * e = entries(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(e[i].prop == prop) {
            e[i].value = value;
            return;
        }
    }
    // The array grows by exactly one entry, and realloc on the null pointer of an empty style acts
    // as malloc. The block may move, so entry pointers taken earlier must not be reused.
    e = static_cast<StyleEntry *>(realloc(e, sizeof(StyleEntry) * (style->prop_cnt + 1u)));
    e[style->prop_cnt] = {prop, value};
    style->values_and_props = e;
    style->prop_cnt++;
    style->has_group |= group_bit(prop);
}

// When the property is not found, *value is left untouched, so callers must check the result
// before reading it.
lv_style_res_t lv_style_get_prop(const lv_style_t * style, lv_style_prop_t prop, lv_style_value_t * value)
{
    if((style->has_group & group_bit(prop)) == 0) return LV_STYLE_RES_NOT_FOUND;
    const StyleEntry * e = entries(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(e[i].prop == prop) {
            *value = e[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t * style, lv_style_prop_t prop)
{
    StyleEntry * e = entries(style);
    for(uint32_t i = 0; i < style->prop_cnt; i++) {
        if(e[i].prop == prop) {
            // Closes the gap: with 4 entries and i = 1, the last 2 move down. The block keeps its
            // size until the next append reallocates it.
            memmove(&e[i], &e[i + 1], sizeof(StyleEntry) * (style->prop_cnt - i - 1));
            style->prop_cnt--;
            // The bit can't simply be cleared, because another remaining property may share it, so
            // the mask is rebuilt from the entries left.
            style->has_group = 0;
            for(uint32_t j = 0; j < style->prop_cnt; j++) style->has_group |= group_bit(e[j].prop);
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t * style) { return style->prop_cnt == 0; }

lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop)
{
    lv_style_value_t v;
    // Clearing both members makes properties without a case below read as null or 0.
    v.ptr = nullptr;
    v.num = 0;
    switch(prop) {
        case LV_STYLE_TRANSFORM_SCALE_X: case LV_STYLE_TRANSFORM_SCALE_Y: v.num = LV_SCALE_NONE; break;
        case LV_STYLE_BG_COLOR: v.color = lv_color_white(); break;
        case LV_STYLE_BG_GRAD_COLOR: case LV_STYLE_BORDER_COLOR: case LV_STYLE_SHADOW_COLOR:
        case LV_STYLE_OUTLINE_COLOR: case LV_STYLE_LINE_COLOR: case LV_STYLE_TEXT_COLOR: case LV_STYLE_IMAGE_RECOLOR:
        case LV_STYLE_BG_IMAGE_RECOLOR: v.color = lv_color_black(); break;
        case LV_STYLE_OPA: case LV_STYLE_OPA_LAYERED: case LV_STYLE_BORDER_OPA: case LV_STYLE_TEXT_OPA:
        case LV_STYLE_IMAGE_OPA: case LV_STYLE_BG_GRAD_OPA: case LV_STYLE_BG_MAIN_OPA: case LV_STYLE_BG_IMAGE_OPA:
        case LV_STYLE_OUTLINE_OPA: case LV_STYLE_SHADOW_OPA: case LV_STYLE_LINE_OPA: v.num = LV_OPA_COVER; break;
        case LV_STYLE_BG_GRAD_STOP: v.num = 255; break;
        case LV_STYLE_BORDER_SIDE: v.num = LV_BORDER_SIDE_FULL; break;
        case LV_STYLE_MAX_WIDTH: case LV_STYLE_MAX_HEIGHT: v.num = LV_COORD_MAX; break;
        default: break;
    }
    return v;
}

/* ---- styles of objects ---- */
static void refresh_children_style(lv_obj_t * obj, bool layout)
{
    // Goes depth first over the live child list, so handlers of the style event must not add or
    // remove children of obj during the walk.
    for(lv_obj_t * child : attr(obj).children) {
        lv_obj_invalidate(child);
        lv_obj_send_event(child, LV_EVENT_STYLE_CHANGED, nullptr);
        if(layout) lv_obj_mark_layout_as_dirty(child);
        lv_obj_invalidate(child);
        refresh_children_style(child, layout);
    }
}

// While this is off, changes are still stored but lv_obj_refresh_style returns at once. Turning it
// on again does not replay the skipped refreshes.
void lv_obj_enable_style_refresh(bool en) { g().style_refresh = en; }

void lv_obj_refresh_style(lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    if(!g().style_refresh) return;
    // Invalidated here and again after the event and layout marks, so that both the area before
    // and the area after a handler's changes are redrawn.
    lv_obj_invalidate(obj);
    bool is_layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool is_inherit = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    if(is_layout) {
        // A part other than main affects the object's own layout only if the object takes its
        // width or height from its content.
        if(part == LV_PART_ANY || part == LV_PART_MAIN || lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT ||
           lv_obj_get_style_height(obj, 0) == LV_SIZE_CONTENT) {
            lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
            lv_obj_mark_layout_as_dirty(obj);
        }
    }
    // A layout change of the main part can also move siblings, so the parent has to be laid out
    // again.
    if((part == LV_PART_ANY || part == LV_PART_MAIN) && is_layout && obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    lv_obj_invalidate(obj);
    if(prop == LV_STYLE_PROP_ANY || (is_inherit && is_layout)) {
        // Children inherit only from a parent's main part, so a scrollbar style can't reach them.
        if(part != LV_PART_SCROLLBAR) refresh_children_style(obj, is_layout);
    }
}

// Inserts behind the local styles and ahead of older shared ones: adding B to [local, A] gives
// [local, B, A], so B wins over A at equal state. Only the pointer is stored, so the style must
// outlive its place in the list.
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    auto & st = attr(obj).styles;
    auto pos = std::find_if(st.begin(), st.end(), [](const ObjStyle & s) { return !s.is_local; });
    st.insert(pos, ObjStyle{const_cast<lv_style_t *>(style), selector, false});
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

// Swaps the pointer in place, which keeps the entry's priority. The selector must match exactly,
// wildcards are not expanded, and local styles are never replaced.
bool lv_obj_replace_style(lv_obj_t * obj, const lv_style_t * old_style, const lv_style_t * new_style,
                          lv_style_selector_t selector)
{
    bool replaced = false;
    for(ObjStyle & s : attr(obj).styles) {
        if(!s.is_local && s.style == old_style && s.selector == selector) {
            s.style = const_cast<lv_style_t *>(new_style);
            replaced = true;
        }
    }
    if(replaced) lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
    return replaced;
}

// A null style matches every style, local ones included, and the ANY part and ANY state act as
// wildcards. The refresh runs once, after all matches are gone.
void lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector)
{
    lv_state_t state = lv_obj_style_get_selector_state(selector);
    lv_part_t part = lv_obj_style_get_selector_part(selector);
    auto & st = attr(obj).styles;
    bool removed = false;
    // The index advances only when an entry is kept, because erase moves the next entry into the
    // current slot.
    for(size_t i = 0; i < st.size();) {
        lv_state_t sa = lv_obj_style_get_selector_state(st[i].selector);
        lv_part_t pa = lv_obj_style_get_selector_part(st[i].selector);
        if((state != LV_STATE_ANY && sa != state) || (part != LV_PART_ANY && pa != part) ||
           (style && st[i].style != style)) {
            i++;
            continue;
        }
        // Local styles were allocated by find_local and belong to the object, so they are freed
        // before their pointer is erased. Shared styles are only unlinked.
        if(st[i].is_local) {
            lv_style_reset(st[i].style);
            delete st[i].style;
        }
        st.erase(st.begin() + (long)i);
        removed = true;
    }
    if(removed) lv_obj_refresh_style(obj, part, LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t * obj) { lv_obj_remove_style(obj, nullptr, (uint32_t)LV_PART_ANY | (uint32_t)LV_STATE_ANY); }

namespace lvc {
// Frees the local styles and empties the list without any refresh or event, unlike
// lv_obj_remove_style_all. A second call finds nothing to free.
void obj_styles_free(lv_obj_t * obj)
{
    for(ObjStyle & s : attr(obj).styles) {
        if(s.is_local) {
            lv_style_reset(s.style);
            delete s.style;
        }
    }
    attr(obj).styles.clear();
}
}  // namespace lvc

// A null style matches any object that has at least one style. The break limits this to one direct
// refresh per object, even if the style is listed under several selectors.
static void report_style_change_rec(lv_obj_t * obj, lv_style_t * style)
{
    for(const ObjStyle & s : attr(obj).styles) {
        if(style == nullptr || s.style == style) {
            lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
            break;
        }
    }
    for(lv_obj_t * c : attr(obj).children) report_style_change_rec(c, style);
}

// Shared styles hold no link back to their users, so every screen tree of every display is
// searched. Objects outside those trees are not reached.
void lv_obj_report_style_change(lv_style_t * style)
{
    for(lv_display_t * d : g().displays)
        for(lv_obj_t * scr : d->screens) report_style_change_rec(scr, style);
}

// Looks only at this object and this exact part. Among styles whose state bits are all set on the
// object, the numerically highest state wins: with object state 3 and styles for 0, 1 and 2, the
// one for 2 is used. State outranks list order, so a shared style for a matching state beats a
// local style for state 0.
static lv_style_res_t get_prop_core(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t * v)
{
    const uint32_t group = group_bit(prop);
    const lv_state_t state = obj->state;
    const lv_state_t state_inv = (lv_state_t)~state;
    // Starts below 0 so that a style for the default state 0 can still be accepted.
    int32_t weight = -1;
    lv_style_value_t best{};
    for(const ObjStyle & s : attr(obj).styles) {
        if((s.style->has_group & group) == 0) continue;
        if(lv_obj_style_get_selector_part(s.selector) != part) continue;
        lv_state_t state_act = lv_obj_style_get_selector_state(s.selector);
        // Skips a style that asks for any state bit the object doesn't have.
        if(state_act & state_inv) continue;
        // Equal weight is rejected too, so the earlier entry wins: local before shared, newer
        // before older.
        if((int32_t)state_act <= weight) continue;
        lv_style_value_t tmp;
        if(lv_style_get_prop(s.style, prop, &tmp) == LV_STYLE_RES_FOUND) {
            // The remaining candidates are subsets of the object's state, so none can exceed an
            // exact match and the search can stop.
            if(state_act == state) {
                *v = tmp;
                return LV_STYLE_RES_FOUND;
            }
            weight = state_act;
            best = tmp;
        }
    }
    if(weight >= 0) {
        *v = best;
        return LV_STYLE_RES_FOUND;
    }
    return LV_STYLE_RES_NOT_FOUND;
}

LV_FONT_DEFAULT_DECLARE

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop)
{
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    lv_style_value_t value{};
    lv_style_res_t found = LV_STYLE_RES_NOT_FOUND;
    const lv_obj_t * o = obj;
    while(o) {
        found = get_prop_core(o, part, prop, &value);
        if(found == LV_STYLE_RES_FOUND) break;
        if(!inheritable) break;
        // An inheritable property missing on another part is tried on the main part of the same
        // object first; continue skips the step to the parent. From there on only main parts are
        // searched.
        if(part != LV_PART_MAIN) {
            part = LV_PART_MAIN;
            continue;
        }
        o = o->parent;
    }
    if(found == LV_STYLE_RES_FOUND) return value;
    if(prop == LV_STYLE_TEXT_FONT) {
        // No style sets a font: the display theme's normal font, else the build's default.
        const lv_font_t * font = lv_theme_get_font_normal(const_cast<lv_obj_t *>(obj));
        value.ptr = font ? font : LV_FONT_DEFAULT;
        return value;
    }
    if(part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        const lv_obj_class_t * cls = obj->class_p;
        // The nearest class with a nonzero default size wins. A 0 counts as not set and passes the
        // question on to the base class; if no class sets one, the size is 0.
        while(cls) {
            int32_t def = prop == LV_STYLE_WIDTH ? cls->width_def : cls->height_def;
            if(def != 0) {
                value.num = def;
                return value;
            }
            cls = cls->base_class;
        }
        value.num = 0;
        return value;
    }
    return lv_style_prop_get_default(prop);
}

// Keeps at most one local style per selector, so two local styles never tie in a lookup. With
// create false the list stays unchanged and null means there is none; a created style is owned by
// the object.
static lv_style_t * find_local(lv_obj_t * obj, lv_style_selector_t selector, bool create)
{
    auto & st = attr(obj).styles;
    for(ObjStyle & s : st)
        if(s.is_local && s.selector == selector) return s.style;
    if(!create) return nullptr;
    auto * style = new lv_style_t;
    lv_style_init(style);
    auto pos = std::find_if(st.begin(), st.end(), [](const ObjStyle & s) { return !s.is_local; });
    st.insert(pos, ObjStyle{style, selector, true});
    return style;
}

void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector)
{
    lv_style_set_prop(find_local(obj, selector, true), prop, value);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

// Reads only what was set locally for exactly this selector, with no shared styles, inheritance or
// defaults.
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t * value,
                                           lv_style_selector_t selector)
{
    lv_style_t * s = find_local(obj, selector, false);
    return s ? lv_style_get_prop(s, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

// Refreshes only if something was removed. A local style that becomes empty stays in the list and
// is used again by the next set.
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector)
{
    lv_style_t * s = find_local(obj, selector, false);
    if(!s || !lv_style_remove_prop(s, prop)) return false;
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
    return true;
}

// Multiplies the opacity of the part, of the object's main part and of all ancestors, so two
// levels at about half give about a quarter. One level at or below LV_OPA_MIN makes the whole
// result transparent.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part)
{
    lv_opa_t opa_obj = lv_obj_get_style_opa(obj, part);
    if(opa_obj <= LV_OPA_MIN) return LV_OPA_TRANSP;
    int32_t opa_final = LV_OPA_COVER;
    if(opa_obj < LV_OPA_MAX) opa_final = LV_OPA_MIX2(opa_final, opa_obj);
    // For another part the loop starts at this object's main part; for the main part, already
    // counted above, it starts at the parent.
    if(part != LV_PART_MAIN) part = LV_PART_MAIN;
    else obj = obj->parent;
    while(obj) {
        opa_obj = lv_obj_get_style_opa(obj, part);
        if(opa_obj <= LV_OPA_MIN) return LV_OPA_TRANSP;
        if(opa_obj < LV_OPA_MAX) opa_final = LV_OPA_MIX2(opa_final, opa_obj);
        obj = obj->parent;
    }
    // Several visible levels can still multiply down to almost nothing, so the product is snapped
    // to the limits as well.
    if(opa_final <= LV_OPA_MIN) return LV_OPA_TRANSP;
    if(opa_final >= LV_OPA_MAX) return LV_OPA_COVER;
    return (lv_opa_t)opa_final;
}

/* ---- draw descriptors from styles ---- */
void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * d)
{
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    d->base.obj = obj;
    d->base.part = part;
    d->radius = lv_obj_get_style_radius(obj, part);
    // Only the two opacities are written here; the other background and border fields keep what
    // the caller put in them.
    if(opa <= LV_OPA_MIN) {
        d->bg_opa = LV_OPA_TRANSP;
        d->border_opa = LV_OPA_TRANSP;
        return;
    }
    // bg_opa is also an input: a caller that presets it to transparent suppresses the background
    // lookup. The descriptor must therefore be initialised before the call.
    if(d->bg_opa != LV_OPA_TRANSP) {
        d->bg_opa = lv_obj_get_style_bg_opa(obj, part);
        if(d->bg_opa > LV_OPA_MIN) {
            d->bg_color = lv_obj_get_style_bg_color(obj, part);
            const lv_grad_dsc_t * grad = lv_obj_get_style_bg_grad(obj, part);
            // A complete gradient descriptor takes precedence over the separate gradient
            // properties, which otherwise build a two-stop gradient starting from bg_color.
            if(grad && grad->dir != LV_GRAD_DIR_NONE) d->bg_grad = *grad;
            else {
                d->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
                if(d->bg_grad.dir != LV_GRAD_DIR_NONE) {
                    d->bg_grad.stops_count = 2;
                    d->bg_grad.stops[0] = {d->bg_color, lv_obj_get_style_bg_main_opa(obj, part),
                                           (uint8_t)lv_obj_get_style_bg_main_stop(obj, part)};
                    d->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part),
                                           lv_obj_get_style_bg_grad_opa(obj, part),
                                           (uint8_t)lv_obj_get_style_bg_grad_stop(obj, part)};
                }
            }
        }
    }
    d->border_width = lv_obj_get_style_border_width(obj, part);
    if(d->border_width) {
        d->border_opa = lv_obj_get_style_border_opa(obj, part);
        d->border_color = lv_obj_get_style_border_color(obj, part);
        d->border_side = lv_obj_get_style_border_side(obj, part);
        d->border_post = lv_obj_get_style_border_post(obj, part);
    }
    // Applies the combined opacity last, on top of the style's own values: a background at 128
    // under an opacity of 128 ends near 64.
    if(opa < LV_OPA_MAX) {
        d->bg_opa = (lv_opa_t)LV_OPA_MIX2(d->bg_opa, opa);
        d->border_opa = (lv_opa_t)LV_OPA_MIX2(d->border_opa, opa);
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_text_opa(obj, part);
    // Returns before the costlier walk up the parents. After either early return, colour, font and
    // spacing are not filled in, so opa has to be checked first.
    if(d->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) d->opa = (lv_opa_t)LV_OPA_MIX2(d->opa, opa);
    if(d->opa <= LV_OPA_MIN) return;
    d->color = lv_obj_get_style_text_color(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->decor = lv_obj_get_style_text_decor(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    d->align = lv_obj_get_style_text_align(obj, part);
    // Automatic alignment is settled as left here, without looking at the text.
    if(d->align == LV_TEXT_ALIGN_AUTO) d->align = LV_TEXT_ALIGN_LEFT;
}

void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->opa = lv_obj_get_style_image_opa(obj, part);
    if(d->opa <= LV_OPA_MIN) return;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) d->opa = (lv_opa_t)LV_OPA_MIX2(d->opa, opa);
    if(d->opa <= LV_OPA_MIN) return;
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
    // The recolor value is looked up only when it has an effect; otherwise the field keeps its
    // earlier content.
    if(d->recolor_opa > 0) d->recolor = lv_obj_get_style_image_recolor(obj, part);
}

// Has no early return, so width, colour and dashes are filled in even when the resulting opacity
// is transparent.
void lv_obj_init_draw_line_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_line_dsc_t * d)
{
    d->base.obj = obj;
    d->base.part = part;
    d->width = lv_obj_get_style_line_width(obj, part);
    d->opa = lv_obj_get_style_line_opa(obj, part);
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    if(opa < LV_OPA_MAX) d->opa = (lv_opa_t)LV_OPA_MIX2(d->opa, opa);
    d->color = lv_obj_get_style_line_color(obj, part);
    d->dash_width = lv_obj_get_style_line_dash_width(obj, part);
    d->dash_gap = lv_obj_get_style_line_dash_gap(obj, part);
    // One style property controls both line ends.
    d->round_start = d->round_end = lv_obj_get_style_line_rounded(obj, part);
}
