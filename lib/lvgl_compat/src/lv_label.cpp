// The label widget: text with wrapping, dots, scrolling (back and forth or circular) and clipping.
#include <cstdarg>
#include <cstdio>

#include "lv_internal.hpp"

namespace {
struct Label {
    // Must stay the first member, because lbl() casts between the object and the label.
    lv_obj_t obj;
    // Owned by the label unless static_txt is set, in which case it belongs to the caller and is
    // not freed.
    char * text;
    char * dot_text;  // what is shown in dot mode when the text is too long: its start and the dots
    lv_point_t offset;
    // Valid only while invalid_size_cache is false. refr_text marks it stale and the GET_SELF_SIZE
    // event fills it again.
    lv_point_t size_cache;
    lv_label_long_mode_t long_mode;
    bool static_txt;
    bool recolor;
    bool expand;
    bool invalid_size_cache;
};
// Also drops const so that the getters can use it; the object must be a label.
Label * lbl(const lv_obj_t * o) { return reinterpret_cast<Label *>(const_cast<lv_obj_t *>(o)); }

void constructor(const lv_obj_class_t *, lv_obj_t * obj);
void destructor(const lv_obj_class_t *, lv_obj_t * obj);
void event_cb(const lv_obj_class_t *, lv_event_t * e);
}  // namespace

const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = constructor,
    .destructor_cb = destructor,
    .event_cb = event_cb,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(Label),
    .theme_inheritable = 1,
};

namespace {
lv_text_flag_t label_flags(const Label * l)
{
    int f = LV_TEXT_FLAG_NONE;
    if(l->recolor) f |= LV_TEXT_FLAG_RECOLOR;
    if(l->expand) f |= LV_TEXT_FLAG_EXPAND;
    // A width that follows the content leaves nothing to wrap against, so FIT makes text_next_line
    // break at line breaks alone. A width set by a layout wraps as usual.
    if(lv_obj_get_style_width(&l->obj, 0) == LV_SIZE_CONTENT && !l->obj.w_layout) f |= LV_TEXT_FLAG_FIT;
    return (lv_text_flag_t)f;
}

// Besides moving the text, this function's address is the key by which refr_text and
// lv_label_set_long_mode find or delete the horizontal animation.
void set_ofs_x_anim(void * obj, int32_t v)
{
    lbl(static_cast<lv_obj_t *>(obj))->offset.x = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(obj));
}
void set_ofs_y_anim(void * obj, int32_t v)
{
    lbl(static_cast<lv_obj_t *>(obj))->offset.y = v;
    lv_obj_invalidate(static_cast<lv_obj_t *>(obj));
}

// The full text is left alone in dot mode, so dropping the shortened copy is enough for draw_main
// to show it again.
void revert_dots(Label * l)
{
    lv_free(l->dot_text);
    l->dot_text = nullptr;
}

// Starts or keeps the offset animation of a scrolling label, keeping the current position.
void start_scroll_anim(lv_obj_t * obj, lv_anim_exec_xcb_t exec, int32_t start, int32_t end, bool circular)
{
    uint32_t anim_time = lv_obj_get_style_anim_duration(obj, 0);
    // The default is used directly as the duration in this case.
    if(anim_time == 0) anim_time = LV_LABEL_DEF_SCROLL_SPEED;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_values(&a, start, end);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_duration(&a, anim_time);
    // Back-and-forth scrolling returns at the same pace and waits at both ends. The circular kind
    // jumps from end to start, which looks continuous because of the second copy drawn by
    // draw_main.
    if(!circular) {
        lv_anim_set_playback_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_repeat_delay(&a, LV_LABEL_SCROLL_DELAY);
        lv_anim_set_playback_duration(&a, anim_time);
    }
    lv_anim_t * cur = lv_anim_get(obj, exec);
    if(cur) {
        // A text change mid-scroll keeps the position (and direction) of the running animation.
        a.act_time = cur->act_time;
        // Otherwise the start value would be applied at once and the text would jump before
        // continuing.
        a.early_apply = 0;
        if(!circular && cur->playback_now) {
            a.playback_now = 1;
            // On the way back the animation runs from end to start, so new values of 0 and -60
            // must become -60 and 0 to match the direction already under way.
            std::swap(a.start_value, a.end_value);
            a.duration = cur->duration;
            a.playback_duration = cur->playback_duration;
        }
    }
    lv_anim_start(&a);
}

void refr_text(lv_obj_t * obj)
{
    Label * l = lbl(obj);
    // Happens during construction, when the long mode is set before the first text.
    if(!l->text) return;
    // Must come before lv_obj_refresh_self_size, or the old cached size would be reported.
    l->invalid_size_cache = true;
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    int32_t max_w = lv_area_get_width(&txt);
    const lv_font_t * font = lv_obj_get_style_text_font(obj, 0);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, 0);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, 0);
    lv_point_t size;
    lv_text_get_size(&size, l->text, font, letter_space, line_space, max_w, label_flags(l));
    lv_obj_refresh_self_size(obj);
    int32_t line_h = lv_font_get_line_height(font);
    if(l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        bool circ = l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
        int32_t gap = circ ? lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT : 0;
        bool hor = false;
        if(size.x > lv_area_get_width(&txt)) {
            // With 160 px of text in 100 px and a gap of 15, circular mode runs to -175, where the
            // second copy stands exactly where the first began. Back and forth runs to -60, where
            // the end of the text touches the right edge.
            start_scroll_anim(obj, set_ofs_x_anim, 0, circ ? -size.x - gap : lv_area_get_width(&txt) - size.x, circ);
            hor = true;
        }
        else {
            lv_anim_delete(obj, set_ofs_x_anim);
            l->offset.x = 0;
        }
        // Only one axis scrolls at a time, and horizontal goes first.
        if(size.y > lv_area_get_height(&txt) && !hor) {
            // With a height of 40, text 100 high and 20 px lines, circular mode ends at -120 and
            // back and forth at -80.
            int32_t end = circ ? -size.y - line_h : lv_area_get_height(&txt) - size.y - line_h;
            start_scroll_anim(obj, set_ofs_y_anim, 0, end, circ);
        }
        else {
            lv_anim_delete(obj, set_ofs_y_anim);
            l->offset.y = 0;
        }
    }
    else if(l->long_mode == LV_LABEL_LONG_DOT) {
        revert_dots(l);
        bool short_enough = size.y <= lv_area_get_height(&txt) || size.y <= line_h ||
                            lv_text_get_encoded_length(l->text) <= LV_LABEL_DOT_NUM;
        if(!short_enough) {
            // The dots replace the end of the last line that fits.
            int32_t lines = LV_MAX(1, (lv_area_get_height(&txt) + line_space) / (line_h + line_space));
            // Byte offset of the last visible line, found by stepping over the lines before it. A
            // height of 50 with 20 px lines and spacing of 5 gives (50 + 5) / 25 = 2 lines, so one
            // is skipped.
            uint32_t start = 0;
            for(int32_t i = 0; i < lines - 1 && l->text[start]; i++)
                start += lvc::text_next_line(&l->text[start], font, letter_space, max_w, label_flags(l));
            uint32_t line_end = start + lvc::text_next_line(&l->text[start], font, letter_space, max_w, label_flags(l));
            int32_t dots_w = (lv_font_get_glyph_width(font, '.', '.') + letter_space) * LV_LABEL_DOT_NUM;
            uint32_t i = start, cut = start;
            int32_t w = 0;
            while(i < line_end && l->text[i] != '\n') {
                uint32_t c = lv_text_encoded_next(l->text, &i);
                w += lv_font_get_glyph_width(font, c, 0) + letter_space;
                // w and dots_w both count a spacing after every glyph, including the last, so the
                // limit gets one spacing too. With 10 px glyphs, spacing 2, three dots and a width
                // of 100, five letters fit (60 + 36 <= 102) and a sixth does not (72 + 36).
                if(w + dots_w > max_w + letter_space) break;
                // Moves on only after a whole character has fitted, so a multi-byte character is
                // not split. If none fits, the line consists of the dots alone.
                cut = i;
            }
            // Takes the text from its very beginning, so the full lines above are kept.
            std::string shown(l->text, cut);
            shown.append(LV_LABEL_DOT_NUM, '.');
            // Copied with lv_strdup because revert_dots releases it with lv_free.
            l->dot_text = lv_strdup(shown.c_str());
        }
    }
    lv_obj_invalidate(obj);
}

void constructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    Label * l = lbl(obj);
    // The pointers and static_txt must be set before the setters below, which free the old text
    // and dots.
    l->text = nullptr;
    l->static_txt = false;
    l->recolor = false;
    l->dot_text = nullptr;
    l->long_mode = LV_LABEL_LONG_WRAP;
    l->offset = {0, 0};
    l->invalid_size_cache = true;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_label_set_long_mode(obj, LV_LABEL_LONG_WRAP);
    lv_label_set_text(obj, LV_LABEL_DEFAULT_TEXT);
}

void destructor(const lv_obj_class_t *, lv_obj_t * obj)
{
    Label * l = lbl(obj);
    if(!l->static_txt) lv_free(l->text);
    l->text = nullptr;
    revert_dots(l);
}

void draw_main(lv_obj_t * obj, lv_layer_t * layer)
{
    Label * l = lbl(obj);
    lv_area_t txt;
    lv_obj_get_content_coords(obj, &txt);
    lv_draw_label_dsc_t d;
    lv_draw_label_dsc_init(&d);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
    if(d.opa <= LV_OPA_MIN || !d.font) return;
    // The shortened copy exists only when dot mode found the text too long.
    d.text = l->dot_text ? l->dot_text : l->text;
    d.ofs_x = l->offset.x;
    d.ofs_y = l->offset.y;
    d.flag = label_flags(l);
    // Content-sized labels are exactly as wide as their longest line: alignment works within that line.
    lv_area_t clip;
    if(!lv_area_intersect(&clip, &txt, &layer->_clip_area)) return;
    if(l->long_mode == LV_LABEL_LONG_WRAP) {
        // Wrapped text follows the object's own scroll position, and its area is extended to the
        // object's bottom edge.
        lv_area_move(&txt, 0, -lv_obj_get_scroll_top(obj));
        txt.y2 = obj->coords.y2;
    }
    lv_area_t clip_ori = layer->_clip_area;
    bool scroll = l->long_mode == LV_LABEL_LONG_SCROLL || l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    // Scrolling text is cut at the content area so that it does not run over the padding. The
    // other modes keep the layer's clip.
    if(scroll) layer->_clip_area = clip;
    lv_draw_label(layer, &d, &txt);
    // Draws a second copy behind the first. With 160 px of text, a gap of 15 and an offset of -100
    // it starts at 75. The distances must match the end values in refr_text, or the text would
    // jump at each restart.
    if(l->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
        lv_point_t size;
        lv_text_get_size(&size, l->text, d.font, d.letter_space, d.line_space, LV_COORD_MAX, d.flag);
        if(size.x > lv_area_get_width(&txt)) {
            d.ofs_x = l->offset.x + size.x + lv_font_get_glyph_width(d.font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT;
            d.ofs_y = l->offset.y;
            lv_draw_label(layer, &d, &txt);
        }
        if(size.y > lv_area_get_height(&txt)) {
            d.ofs_x = l->offset.x;
            d.ofs_y = l->offset.y + size.y + lv_font_get_line_height(d.font);
            lv_draw_label(layer, &d, &txt);
        }
    }
    // The layer goes on to be used for other drawing, so its clip must be put back.
    layer->_clip_area = clip_ori;
}

void event_cb(const lv_obj_class_t *, lv_event_t * e)
{
    // The base class runs first; any other result means that this event must not be handled
    // further.
    if(lv_obj_event_base(&lv_label_class, e) != LV_RESULT_OK) return;
    lv_obj_t * obj = lv_event_get_current_target_obj(e);
    Label * l = lbl(obj);
    switch(lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            revert_dots(l);
            refr_text(obj);
            break;
        case LV_EVENT_SIZE_CHANGED:
            revert_dots(l);
            refr_text(obj);
            break;
        case LV_EVENT_GET_SELF_SIZE: {
            // Measuring is repeated only after refr_text has marked the cache stale, as layout may
            // ask for the size many times.
            if(l->invalid_size_cache) {
                const lv_font_t * font = lv_obj_get_style_text_font(obj, 0);
                int32_t w = lv_obj_get_style_width(obj, 0) == LV_SIZE_CONTENT && !obj->w_layout
                                ? LV_COORD_MAX : lv_obj_get_content_width(obj);
                int32_t maxw = lv_obj_get_style_max_width(obj, 0);
                if(!LV_COORD_IS_PCT(maxw)) w = LV_MIN(w, maxw);
                lv_text_get_size(&l->size_cache, l->text, font, lv_obj_get_style_text_letter_space(obj, 0),
                                 lv_obj_get_style_text_line_space(obj, 0), w, label_flags(l));
                l->invalid_size_cache = false;
            }
            auto * p = static_cast<lv_point_t *>(lv_event_get_param(e));
            // Only ever raises the size, so a larger value already in the parameter is kept.
            p->x = LV_MAX(p->x, l->size_cache.x);
            p->y = LV_MAX(p->y, l->size_cache.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_main(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}
}  // namespace

lv_obj_t * lv_label_create(lv_obj_t * parent)
{
    lv_obj_t * obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t * obj, const char * text)
{
    Label * l = lbl(obj);
    lv_obj_invalidate(obj);
    // Null means "refresh with the current text", which is useful after the caller has edited the
    // label's buffer in place.
    if(text == nullptr) text = l->text ? l->text : "";
    // The label's own buffer needs no copy. A static text is copied even when the pointer is the
    // same, which makes the label its owner.
    if(l->text != text || l->static_txt) {
        // Copied before the old text is freed, because text may point into that old buffer.
        char * copy = lv_strdup(text);
        if(!l->static_txt) lv_free(l->text);
        l->text = copy;
        l->static_txt = false;
    }
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t * obj, const char * fmt, ...)
{
    va_list va;
    va_start(va, fmt);
    va_list va2;
    // The first vsnprintf uses up va, so the second pass needs its own copy.
    va_copy(va2, va);
    // Counts the characters without writing: "x=%d" with 42 gives 4. A negative result, meaning a
    // format error, is turned into an empty string below.
    int n = vsnprintf(nullptr, 0, fmt, va);
    va_end(va);
    std::string s((size_t)LV_MAX(n, 0), '\0');
    vsnprintf(s.data(), s.size() + 1, fmt, va2);
    va_end(va2);
    lv_label_set_text(obj, s.c_str());
}

void lv_label_set_text_static(lv_obj_t * obj, const char * text)
{
    Label * l = lbl(obj);
    // Keeps the pointer and makes no copy, so the caller's string must outlive its use here. After
    // changing its contents, the caller has to call this again to have the text measured anew.
    if(!l->static_txt) lv_free(l->text);
    l->static_txt = true;
    l->text = const_cast<char *>(text ? text : "");
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t * obj, lv_label_long_mode_t long_mode)
{
    Label * l = lbl(obj);
    // Both animations must stop before the offset is reset, or they would move it again. refr_text
    // starts a new one if the new mode needs it, so setting the same mode again restarts the
    // scroll.
    lv_anim_delete(obj, set_ofs_x_anim);
    lv_anim_delete(obj, set_ofs_y_anim);
    l->offset = {0, 0};
    // These modes keep long lines whole: the text breaks at line breaks alone.
    l->expand = long_mode == LV_LABEL_LONG_SCROLL || long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR ||
                long_mode == LV_LABEL_LONG_CLIP;
    revert_dots(l);
    l->long_mode = long_mode;
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t * obj, bool en)
{
    Label * l = lbl(obj);
    if(l->recolor == en) return;
    l->recolor = en;
    // Commands are left out when measuring, so the switch can change the text's size and line
    // breaks.
    refr_text(obj);
}

// Returns the label's own buffer with the full text, even while dots are shown. The pointer is
// good until the text is next replaced.
char * lv_label_get_text(const lv_obj_t * obj) { return lbl(obj)->text; }
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t * obj) { return lbl(obj)->long_mode; }
bool lv_label_get_recolor(const lv_obj_t * obj) { return lbl(obj)->recolor; }
