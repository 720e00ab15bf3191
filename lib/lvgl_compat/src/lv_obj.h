/* Objects, classes, events, geometry, layout, scrolling, groups, displays, themes, file systems. */
#ifndef LV_OBJ_H
#define LV_OBJ_H

#include "lv_style.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface for building a user interface as a tree of objects and getting it onto
   a display. Objects are made from classes, change through flags, states and styles, and report
   what happens to them through events, whose handlers receive a short-lived event record. Geometry
   calls record wishes that the layout step turns into coordinates; invalidated areas are then
   rendered and handed to the display's flush callback. Style accessors are generated from one
   property list, so getters and setters stay matched. File drivers and image decoding use the same
   pattern of caller-supplied callbacks and paired open and close calls. */
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_event_dsc_t lv_event_dsc_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_theme_t lv_theme_t;

/* ---- events ---- */
typedef enum {
    /* Zero serves as the filter that matches whichever code is sent, so a real event must not get
       this value. The names below it count up from 1, so inserting one in the middle renumbers
       those after it, and code built against the old numbers would then disagree. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED, LV_EVENT_PRESSING, LV_EVENT_PRESS_LOST, LV_EVENT_SHORT_CLICKED, LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT, LV_EVENT_CLICKED, LV_EVENT_RELEASED, LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN, LV_EVENT_SCROLL_END, LV_EVENT_SCROLL, LV_EVENT_GESTURE, LV_EVENT_KEY,
    LV_EVENT_ROTARY, LV_EVENT_FOCUSED, LV_EVENT_DEFOCUSED, LV_EVENT_LEAVE, LV_EVENT_HIT_TEST, LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER, LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK, LV_EVENT_REFR_EXT_DRAW_SIZE, LV_EVENT_DRAW_MAIN_BEGIN, LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END, LV_EVENT_DRAW_POST_BEGIN, LV_EVENT_DRAW_POST, LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED, LV_EVENT_INSERT, LV_EVENT_REFRESH, LV_EVENT_READY, LV_EVENT_CANCEL,
    LV_EVENT_CREATE, LV_EVENT_DELETE, LV_EVENT_CHILD_CHANGED, LV_EVENT_CHILD_CREATED, LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START, LV_EVENT_SCREEN_LOAD_START, LV_EVENT_SCREEN_LOADED, LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED, LV_EVENT_STYLE_CHANGED, LV_EVENT_LAYOUT_CHANGED, LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA, LV_EVENT_RESOLUTION_CHANGED, LV_EVENT_COLOR_FORMAT_CHANGED, LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START, LV_EVENT_REFR_READY, LV_EVENT_RENDER_START, LV_EVENT_RENDER_READY, LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH, LV_EVENT_FLUSH_WAIT_START, LV_EVENT_FLUSH_WAIT_FINISH, LV_EVENT_VSYNC,
    /* End marker: it works out at 63, one more than LV_EVENT_VSYNC, and moves by itself when a
       code is added before it. */
    LV_EVENT_LAST,
    /* A modifier bit, not an event. It lies far above the ordinary codes, which stay below 64, so
       it can be combined with a filter without changing the code: 0x8000 | LV_EVENT_DRAW_MAIN (26)
       is 0x801A. A callback added with it runs before the class's own handler. In C++ the combined
       value is an integer and needs a cast back to lv_event_code_t. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t * e);

/* The numeric order is an order of strength, so keep it: a handler's result should only replace a
   smaller one. Starting at COVER (0), one NOT_COVER (1) or MASKED (2) answer is enough to stop the
   renderer from skipping what lies behind the object. */
typedef enum { LV_COVER_RES_COVER = 0, LV_COVER_RES_NOT_COVER = 1, LV_COVER_RES_MASKED = 2 } lv_cover_res_t;
/* Payload of LV_EVENT_COVER_CHECK: the area being asked about goes in, and the answer comes back
   in res. The area is only borrowed, so handlers read it and do not keep the pointer. */
typedef struct { lv_cover_res_t res; const lv_area_t * area; } lv_cover_check_info_t;

lv_event_code_t lv_event_get_code(lv_event_t * e);
void * lv_event_get_target(lv_event_t * e);
/* Differs from the target once an event bubbles: the target stays the object the event was sent
   to, while the current target is the object whose handler is running now. A handler on a parent
   that serves many children needs both. */
void * lv_event_get_current_target(lv_event_t * e);
lv_obj_t * lv_event_get_target_obj(lv_event_t * e);
lv_obj_t * lv_event_get_current_target_obj(lv_event_t * e);
/* The meaning of the pointer depends on the event code, so check the code before casting. It often
   points at data of the sender that is gone once the event has been handled. */
void * lv_event_get_param(lv_event_t * e);
void * lv_event_get_user_data(lv_event_t * e);
/* Keeps the event from going on to the parent, but the remaining handlers of this object still
   run. Use lv_event_stop_processing to skip those. */
void lv_event_stop_bubbling(lv_event_t * e);
void lv_event_stop_processing(lv_event_t * e);
/* Meaningful only in drawing events, whose parameter is the layer to draw on. */
lv_layer_t * lv_event_get_layer(lv_event_t * e);
lv_anim_t * lv_event_get_scroll_anim(lv_event_t * e);
/* For use in LV_EVENT_REFR_EXT_DRAW_SIZE. Several handlers may ask for room outside the object and
   the largest request wins, so 5 followed by 3 leaves 5. Drawing farther out than the reported
   size gets clipped. */
void lv_event_set_ext_draw_size(lv_event_t * e, int32_t size);
/* For use in LV_EVENT_GET_SELF_SIZE. The returned point is written by the handler: x is the
   natural content width and y the height. */
lv_point_t * lv_event_get_self_size_info(lv_event_t * e);
lv_cover_check_info_t * lv_event_get_cover_area(lv_event_t * e);
void lv_event_set_cover_res(lv_event_t * e, lv_cover_res_t res);

/* ---- flags ---- */
typedef uint32_t lv_obj_flag_t;
/* Single-bit masks kept in an anonymous enum, while lv_obj_flag_t is a plain uint32_t, so combined
   flags can be passed from C and C++ without a cast. Bits 22 and 31 have no name here. */
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0), LV_OBJ_FLAG_CLICKABLE = (1L << 1), LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3), LV_OBJ_FLAG_SCROLLABLE = (1L << 4), LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6), LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8), LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* The one mask with two bits: 0x100 | 0x200 = 0x300. For an object with only the horizontal
       bit, a test for both bits fails while a test for either succeeds, so choose between
       lv_obj_has_flag and lv_obj_has_flag_any with care. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10), LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12), LV_OBJ_FLAG_PRESS_LOCK = (1L << 13), LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15), LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17), LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19), LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21), LV_OBJ_FLAG_LAYOUT_1 = (1L << 23), LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25), LV_OBJ_FLAG_WIDGET_2 = (1L << 26), LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28), LV_OBJ_FLAG_USER_3 = (1L << 29), LV_OBJ_FLAG_USER_4 = (1L << 30),
};

typedef enum {
    LV_SCROLLBAR_MODE_OFF, LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ACTIVE, LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;
/* NONE is 0, so zeroed settings mean that scrolling does not snap. */
typedef enum { LV_SCROLL_SNAP_NONE, LV_SCROLL_SNAP_START, LV_SCROLL_SNAP_END, LV_SCROLL_SNAP_CENTER } lv_scroll_snap_t;

/* INHERIT is 0 on purpose of the layout: a class whose initialiser leaves this out takes the
   answer from its base class. TRUE and FALSE are 1 and 2, so the value must be compared by name
   and not used as a boolean. */
typedef enum { LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_EDITABLE_TRUE, LV_OBJ_CLASS_EDITABLE_FALSE } lv_obj_class_editable_t;
typedef enum { LV_OBJ_CLASS_GROUP_DEF_INHERIT, LV_OBJ_CLASS_GROUP_DEF_TRUE, LV_OBJ_CLASS_GROUP_DEF_FALSE } lv_obj_class_group_def_t;
/* Unlike the two enums above there is no third value, and the zero default is FALSE: a class has
   to ask explicitly to receive the theme of its base class. */
typedef enum { LV_OBJ_CLASS_THEME_INHERITABLE_FALSE, LV_OBJ_CLASS_THEME_INHERITABLE_TRUE } lv_obj_class_theme_inheritable_t;

extern const lv_obj_class_t lv_obj_class;

/* ---- creation, deletion, tree ---- */
lv_obj_t * lv_obj_create(lv_obj_t * parent);
/* First half of making a widget: it allocates the object for class_p and links it under parent.
   Follow it with lv_obj_class_init_obj, which runs the constructors; until then the object is not
   ready for use. */
lv_obj_t * lv_obj_class_create_obj(const lv_obj_class_t * class_p, lv_obj_t * parent);
void lv_obj_class_init_obj(lv_obj_t * obj);
/* Lets a class handler pass the event on to its ancestors. Pass the handler's own class, not the
   base: the call looks for the base itself, and naming the base would skip a level. If the result
   is not LV_RESULT_OK, the object may have been deleted, so return without touching it. */
lv_result_t lv_obj_event_base(const lv_obj_class_t * class_p, lv_event_t * e);
void lv_obj_delete(lv_obj_t * obj);
/* Puts the deletion off until the current call chain is finished. Use it when the object, or a
   parent of it, is still handling an event, because the code on the stack would otherwise go on
   using freed memory. */
void lv_obj_delete_async(lv_obj_t * obj);
void lv_obj_delete_delayed(lv_obj_t * obj, uint32_t delay_ms);
void lv_obj_clean(lv_obj_t * obj);
bool lv_obj_is_valid(const lv_obj_t * obj);
void lv_obj_set_parent(lv_obj_t * obj, lv_obj_t * parent);
lv_obj_t * lv_obj_get_parent(const lv_obj_t * obj);
/* The index is signed so that children can also be counted from the end: with three children, 0 is
   the first and -1 is the same one as 2. Out-of-range indexes give NULL. */
lv_obj_t * lv_obj_get_child(const lv_obj_t * obj, int32_t idx);
lv_obj_t * lv_obj_get_child_by_type(const lv_obj_t * obj, int32_t idx, const lv_obj_class_t * class_p);
uint32_t lv_obj_get_child_count(const lv_obj_t * obj);
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t * obj, const lv_obj_class_t * class_p);
lv_obj_t * lv_obj_get_sibling(const lv_obj_t * obj, int32_t idx);
int32_t lv_obj_get_index(const lv_obj_t * obj);
void lv_obj_move_to_index(lv_obj_t * obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t * obj);
void lv_obj_move_background(lv_obj_t * obj);
lv_obj_t * lv_obj_get_screen(const lv_obj_t * obj);
lv_display_t * lv_obj_get_display(const lv_obj_t * obj);
const lv_obj_class_t * lv_obj_get_class(const lv_obj_t * obj);
/* Compares the exact class. lv_obj_has_class also accepts classes derived from class_p, so a
   button passes lv_obj_has_class for lv_obj_class but fails here. */
bool lv_obj_check_type(const lv_obj_t * obj, const lv_obj_class_t * class_p);
bool lv_obj_has_class(const lv_obj_t * obj, const lv_obj_class_t * class_p);
void lv_obj_set_user_data(lv_obj_t * obj, void * user_data);
void * lv_obj_get_user_data(lv_obj_t * obj);

/* LV_EVENT_ALL as filter subscribes to each event of the object, including the frequent drawing
   ones. user_data is stored as a pointer, so what it points to must live as long as the
   subscription. Keep the returned descriptor to remove exactly this entry later, even if the same
   callback was added twice. */
lv_event_dsc_t * lv_obj_add_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
bool lv_obj_remove_event_cb(lv_obj_t * obj, lv_event_cb_t event_cb);
bool lv_obj_remove_event_dsc(lv_obj_t * obj, lv_event_dsc_t * dsc);
/* Returns a count instead of a bool, since the same callback and user data pair can have been
   added more than once. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t * obj, lv_event_cb_t event_cb, void * user_data);
uint32_t lv_obj_get_event_count(lv_obj_t * obj);
/* Handlers run before this returns and may delete obj. Check the result before using the object
   again. */
lv_result_t lv_obj_send_event(lv_obj_t * obj, lv_event_code_t event_code, void * param);

void lv_obj_add_flag(lv_obj_t * obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t * obj, lv_obj_flag_t f);
/* Second name for lv_obj_remove_flag, so both behave alike whatever changes there. */
static inline void lv_obj_clear_flag(lv_obj_t * obj, lv_obj_flag_t f) { lv_obj_remove_flag(obj, f); }
void lv_obj_update_flag(lv_obj_t * obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t * obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t * obj, lv_obj_flag_t f);
/* Adds to the states already set and can change which styles match, since the low half of a style
   selector is a state mask. */
void lv_obj_add_state(lv_obj_t * obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t * obj, lv_state_t state);
static inline void lv_obj_clear_state(lv_obj_t * obj, lv_state_t state) { lv_obj_remove_state(obj, state); }
void lv_obj_set_state(lv_obj_t * obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t * obj);
bool lv_obj_has_state(const lv_obj_t * obj, lv_state_t state);
lv_group_t * lv_obj_get_group(const lv_obj_t * obj);
bool lv_obj_is_editable(lv_obj_t * obj);
bool lv_obj_is_group_def(lv_obj_t * obj);

/* ---- styles on objects ---- */
void lv_obj_add_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
bool lv_obj_replace_style(lv_obj_t * obj, const lv_style_t * old_style, const lv_style_t * new_style,
                          lv_style_selector_t selector);
/* Styles are matched by pointer, not by content, so pass the same lv_style_t that was added.
   Remove a style from its objects before its memory goes away, because objects refer to it and
   hold no copy. */
void lv_obj_remove_style(lv_obj_t * obj, const lv_style_t * style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t * obj);
/* Needed after a shared style is edited in place: its objects hold only a pointer and do not
   notice the change by themselves. */
void lv_obj_report_style_change(lv_style_t * style);
void lv_obj_refresh_style(lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop);
/* Meant for bulk changes: switch refreshing off, set many properties, switch it on again and call
   lv_obj_refresh_style once. What changed in between is not refreshed on its own. */
void lv_obj_enable_style_refresh(bool en);
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t * obj, lv_part_t part, lv_style_prop_t prop);
void lv_obj_set_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
/* The value is delivered through the pointer and the return value tells whether the property was
   found. Read *value only after a found result. */
lv_style_res_t lv_obj_get_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_value_t * value,
                                           lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t * obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Combines the object's opacity with that of its parents, so a half-transparent child (128) in a
   half-transparent parent (128) comes out at about a quarter (64). */
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t * obj, lv_part_t part);
/* A selector packs a state mask in bits 0 to 15 and a part in bits 16 to 23. For 0x020004 this
   gives state 0x0004, and the function below gives part 0x020000. */
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) { return (lv_state_t)(selector & 0xFFFF); }
/* The part is masked but not shifted down, so the result compares directly with part constants and
   can be ORed into a new selector. */
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }

/* Generates a getter for a numeric property: n forms the function name, N the property constant
   and t the return type. For width it makes lv_obj_get_style_width, which looks up LV_STYLE_WIDTH
   and casts its num member to t. The parameter f is not used here but must stay, because the
   shared list passes it. */
#define LV_OBJ_STYLE_GETTER_X(n, N, t, f) \
    static inline t lv_obj_get_style_##n(const lv_obj_t * obj, lv_part_t part) { return (t)lv_obj_get_style_prop(obj, part, LV_STYLE_##N).num; }
/* Colour properties have one fixed type, so this macro takes three arguments instead of four and
   reads the color member. */
#define LV_OBJ_STYLE_GETTER_XC(n, N, f) \
    static inline lv_color_t lv_obj_get_style_##n(const lv_obj_t * obj, lv_part_t part) { return lv_obj_get_style_prop(obj, part, LV_STYLE_##N).color; }
/* Pointer properties are read through the ptr member and cast to t. The pointer is the one that
   was set, so the caller does not own it. */
#define LV_OBJ_STYLE_GETTER_XP(n, N, t, f) \
    static inline t lv_obj_get_style_##n(const lv_obj_t * obj, lv_part_t part) { return (t)lv_obj_get_style_prop(obj, part, LV_STYLE_##N).ptr; }
/* Expands the property list once with these three macros, one per kind of value, and the setters
   below expand it again. A property added to the list therefore gains both accessors. If it is
   listed under the wrong kind, both use the wrong member of lv_style_value_t. */
LV_STYLE_PROPS(LV_OBJ_STYLE_GETTER_X, LV_OBJ_STYLE_GETTER_XC, LV_OBJ_STYLE_GETTER_XP)

#define LV_OBJ_STYLE_SETTER_X(n, N, t, f)                                                            \
    static inline void lv_obj_set_style_##n(lv_obj_t * obj, t v, lv_style_selector_t sel)            \
    { lv_style_value_t sv; sv.num = (int32_t)v; lv_obj_set_local_style_prop(obj, LV_STYLE_##N, sv, sel); }
#define LV_OBJ_STYLE_SETTER_XC(n, N, f)                                                              \
    static inline void lv_obj_set_style_##n(lv_obj_t * obj, lv_color_t v, lv_style_selector_t sel)  \
    { lv_style_value_t sv; sv.color = v; lv_obj_set_local_style_prop(obj, LV_STYLE_##N, sv, sel); }
#define LV_OBJ_STYLE_SETTER_XP(n, N, t, f)                                                           \
    static inline void lv_obj_set_style_##n(lv_obj_t * obj, t v, lv_style_selector_t sel)            \
    { lv_style_value_t sv; sv.ptr = v; lv_obj_set_local_style_prop(obj, LV_STYLE_##N, sv, sel); }
LV_STYLE_PROPS(LV_OBJ_STYLE_SETTER_X, LV_OBJ_STYLE_SETTER_XC, LV_OBJ_STYLE_SETTER_XP)

static inline void lv_obj_set_style_pad_all(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_pad_left(obj, v, sel); lv_obj_set_style_pad_right(obj, v, sel); lv_obj_set_style_pad_top(obj, v, sel); lv_obj_set_style_pad_bottom(obj, v, sel); }
/* The shorthand setters in this group have no property of their own: each writes separate local
   properties. A later write to one side overrides only that side: hor 10 followed by left 4 leaves
   left 4 and right 10. */
static inline void lv_obj_set_style_pad_hor(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_pad_left(obj, v, sel); lv_obj_set_style_pad_right(obj, v, sel); }
static inline void lv_obj_set_style_pad_ver(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_pad_top(obj, v, sel); lv_obj_set_style_pad_bottom(obj, v, sel); }
/* The gap is the space between children, not at the edges: row is the distance between rows and
   column the distance between columns. */
static inline void lv_obj_set_style_pad_gap(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_pad_row(obj, v, sel); lv_obj_set_style_pad_column(obj, v, sel); }
static inline void lv_obj_set_style_margin_hor(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_margin_left(obj, v, sel); lv_obj_set_style_margin_right(obj, v, sel); }
static inline void lv_obj_set_style_margin_ver(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_margin_top(obj, v, sel); lv_obj_set_style_margin_bottom(obj, v, sel); }
/* Goes through the two helpers above, which makes four property writes in total. */
static inline void lv_obj_set_style_margin_all(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_margin_hor(obj, v, sel); lv_obj_set_style_margin_ver(obj, v, sel); }
static inline void lv_obj_set_style_size(lv_obj_t * obj, int32_t w, int32_t h, lv_style_selector_t sel)
{ lv_obj_set_style_width(obj, w, sel); lv_obj_set_style_height(obj, h, sel); }
/* Sets both axes alike to keep the aspect ratio. LVGL uses 256 for the original size, so 128 is
   half and 512 is double. */
static inline void lv_obj_set_style_transform_scale(lv_obj_t * obj, int32_t v, lv_style_selector_t sel)
{ lv_obj_set_style_transform_scale_x(obj, v, sel); lv_obj_set_style_transform_scale_y(obj, v, sel); }
/* Distance from the object's outer edge to its content: with padding 10 and border width 2 it is
   12. The border counts because it is drawn inside the object's box. */
static inline int32_t lv_obj_get_style_space_left(const lv_obj_t * obj, lv_part_t part)
{ return lv_obj_get_style_pad_left(obj, part) + lv_obj_get_style_border_width(obj, part); }
static inline int32_t lv_obj_get_style_space_right(const lv_obj_t * obj, lv_part_t part)
{ return lv_obj_get_style_pad_right(obj, part) + lv_obj_get_style_border_width(obj, part); }
static inline int32_t lv_obj_get_style_space_top(const lv_obj_t * obj, lv_part_t part)
{ return lv_obj_get_style_pad_top(obj, part) + lv_obj_get_style_border_width(obj, part); }
static inline int32_t lv_obj_get_style_space_bottom(const lv_obj_t * obj, lv_part_t part)
{ return lv_obj_get_style_pad_bottom(obj, part) + lv_obj_get_style_border_width(obj, part); }

/* Fills the descriptor from the styles of the given part. Initialise draw_dsc with its own init
   function first, because fields without a matching style keep what they held before. */
void lv_obj_init_draw_rect_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_rect_dsc_t * draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_label_dsc_t * draw_dsc);
void lv_obj_init_draw_image_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_image_dsc_t * draw_dsc);
void lv_obj_init_draw_line_dsc(lv_obj_t * obj, lv_part_t part, lv_draw_line_dsc_t * draw_dsc);

/* ---- geometry and layout ---- */
void lv_obj_set_pos(lv_obj_t * obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t * obj, int32_t x);
void lv_obj_set_y(lv_obj_t * obj, int32_t y);
/* Sizes are stored as style properties, so besides pixels they accept the special coordinates for
   percentages and content size. The resulting pixels are known only after the layout has run. */
void lv_obj_set_size(lv_obj_t * obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t * obj, int32_t w);
void lv_obj_set_height(lv_obj_t * obj, int32_t h);
/* Sets the outer width so that the content gets w. With padding 10 and border 2 on both sides, w =
   76 leads to an outer width of 76 + 12 + 12 = 100. */
void lv_obj_set_content_width(lv_obj_t * obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t * obj, int32_t h);
void lv_obj_set_layout(lv_obj_t * obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t * obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t * obj);
/* Position and size changes are applied lazily. Call this before reading coordinates in the same
   pass in which they were set, or the getters below may still return the previous values. */
void lv_obj_update_layout(const lv_obj_t * obj);
void lv_obj_set_align(lv_obj_t * obj, lv_align_t align);
void lv_obj_align(lv_obj_t * obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Computes a position once, from where base is now. If base moves or changes size later, the
   object does not follow, whereas lv_obj_align is applied again whenever the parent is laid out. */
void lv_obj_align_to(lv_obj_t * obj, const lv_obj_t * base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Uses the lasting alignment, so the object stays centred when its parent is resized. */
static inline void lv_obj_center(lv_obj_t * obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }
void lv_obj_get_coords(const lv_obj_t * obj, lv_area_t * coords);
int32_t lv_obj_get_x(const lv_obj_t * obj);
int32_t lv_obj_get_x2(const lv_obj_t * obj);
int32_t lv_obj_get_y(const lv_obj_t * obj);
int32_t lv_obj_get_y2(const lv_obj_t * obj);
int32_t lv_obj_get_x_aligned(const lv_obj_t * obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t * obj);
int32_t lv_obj_get_width(const lv_obj_t * obj);
int32_t lv_obj_get_height(const lv_obj_t * obj);
/* Outer width less padding and border: 100 with 12 on each side gives 76. */
int32_t lv_obj_get_content_width(const lv_obj_t * obj);
int32_t lv_obj_get_content_height(const lv_obj_t * obj);
void lv_obj_get_content_coords(const lv_obj_t * obj, lv_area_t * area);
int32_t lv_obj_get_self_width(const lv_obj_t * obj);
int32_t lv_obj_get_self_height(const lv_obj_t * obj);
bool lv_obj_refresh_self_size(lv_obj_t * obj);
void lv_obj_refr_pos(lv_obj_t * obj);
bool lv_obj_refr_size(lv_obj_t * obj);
void lv_obj_move_to(lv_obj_t * obj, int32_t x, int32_t y);
/* With ignore_floating set, children carrying LV_OBJ_FLAG_FLOATING stay in place, which keeps them
   fixed while the rest scrolls. */
void lv_obj_move_children_by(lv_obj_t * obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
void lv_obj_invalidate(const lv_obj_t * obj);
void lv_obj_invalidate_area(const lv_obj_t * obj, const lv_area_t * area);
/* Also an output: area is cut down to its visible portion, so pass a copy if the full area is
   needed afterwards. */
bool lv_obj_area_is_visible(const lv_obj_t * obj, lv_area_t * area);
bool lv_obj_is_visible(const lv_obj_t * obj);
/* Call it when something that affects drawing outside the box has changed. It asks for the size
   again through LV_EVENT_REFR_EXT_DRAW_SIZE. */
void lv_obj_refresh_ext_draw_size(lv_obj_t * obj);

void lv_obj_set_flex_flow(lv_obj_t * obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t * obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/* A share of the free space on the main axis, with 0 switching growth off. When 120 pixels are
   left, children with grow 1 and 2 get 40 and 80. */
void lv_obj_set_flex_grow(lv_obj_t * obj, uint8_t grow);

/* ---- scrolling ---- */
void lv_obj_set_scrollbar_mode(lv_obj_t * obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t * obj);
void lv_obj_set_scroll_dir(lv_obj_t * obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t * obj);
void lv_obj_set_scroll_snap_x(lv_obj_t * obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t * obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t * obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t * obj);
/* Grows as the content moves left, so its sign is opposite to that of lv_obj_scroll_by: from 0,
   scrolling by dx = -20 gives a scroll x of 20. */
int32_t lv_obj_get_scroll_x(const lv_obj_t * obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t * obj);
int32_t lv_obj_get_scroll_top(lv_obj_t * obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t * obj);
int32_t lv_obj_get_scroll_left(lv_obj_t * obj);
int32_t lv_obj_get_scroll_right(lv_obj_t * obj);
/* Gives the position where a running scroll animation will stop, while lv_obj_get_scroll_x and
   lv_obj_get_scroll_y give the present one. */
void lv_obj_get_scroll_end(lv_obj_t * obj, lv_point_t * end);
void lv_obj_scroll_by(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Limits the movement to the content's edges. lv_obj_scroll_by applies the distance as given and
   can leave the content past its end. */
void lv_obj_scroll_by_bounded(lv_obj_t * obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
void lv_obj_scroll_to(lv_obj_t * obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t * obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t * obj, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view(lv_obj_t * obj, lv_anim_enable_t anim_en);
/* Also scrolls the ancestors. lv_obj_scroll_to_view moves only the direct parent, which is not
   enough for an object in nested scrolling containers. */
void lv_obj_scroll_to_view_recursive(lv_obj_t * obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t * obj);
void lv_obj_update_snap(lv_obj_t * obj, lv_anim_enable_t anim_en);
void lv_obj_get_scrollbar_area(lv_obj_t * obj, lv_area_t * hor, lv_area_t * ver);
void lv_obj_scrollbar_invalidate(lv_obj_t * obj);
/* For use after content has shrunk or gone: it pulls the scroll position back when empty space
   would otherwise show past the end. */
void lv_obj_readjust_scroll(lv_obj_t * obj, lv_anim_enable_t anim_en);

/* ---- groups ---- */
typedef void (*lv_group_focus_cb_t)(lv_group_t *);
lv_group_t * lv_group_create(void);
void lv_group_delete(lv_group_t * group);
/* Newly created widgets whose class has the GROUP_DEF setting join the default group, so set it
   before creating them. */
void lv_group_set_default(lv_group_t * group);
lv_group_t * lv_group_get_default(void);
/* An object belongs to one group at a time, which is why lv_group_remove_obj and
   lv_group_focus_obj take no group argument. */
void lv_group_add_obj(lv_group_t * group, lv_obj_t * obj);
void lv_group_swap_obj(lv_obj_t * obj1, lv_obj_t * obj2);
void lv_group_remove_obj(lv_obj_t * obj);
void lv_group_remove_all_objs(lv_group_t * group);
void lv_group_focus_obj(lv_obj_t * obj);
void lv_group_focus_next(lv_group_t * group);
void lv_group_focus_prev(lv_group_t * group);
/* While frozen, focus stays where it is. Pair it with a call that passes false, or navigation
   stays blocked. */
void lv_group_focus_freeze(lv_group_t * group, bool en);
void lv_group_set_focus_cb(lv_group_t * group, lv_group_focus_cb_t focus_cb);
void lv_group_set_editing(lv_group_t * group, bool edit);
void lv_group_set_wrap(lv_group_t * group, bool en);
lv_obj_t * lv_group_get_focused(const lv_group_t * group);
bool lv_group_get_editing(const lv_group_t * group);
bool lv_group_get_wrap(lv_group_t * group);
uint32_t lv_group_get_obj_count(lv_group_t * group);
lv_obj_t * lv_group_get_obj_by_index(lv_group_t * group, uint32_t index);
void * lv_group_get_user_data(lv_group_t * group);
void lv_group_set_user_data(lv_group_t * group, void * user_data);

/* ---- displays ---- */
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL, LV_DISPLAY_RENDER_MODE_DIRECT, LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;
/* Each value is the number of quarter turns, so the angle is value * 90: LV_DISPLAY_ROTATION_270
   is 3. Keep the order for code that calculates with it. */
typedef enum {
    LV_DISPLAY_ROTATION_0 = 0, LV_DISPLAY_ROTATION_90, LV_DISPLAY_ROTATION_180, LV_DISPLAY_ROTATION_270
} lv_display_rotation_t;
/* Receives the rendered pixels of one area. The buffer belongs to the driver until it calls
   lv_display_flush_ready, so a driver using DMA calls that when the transfer completes, not when
   it starts. */
typedef void (*lv_display_flush_cb_t)(lv_display_t * disp, const lv_area_t * area, uint8_t * px_map);
typedef void (*lv_display_flush_wait_cb_t)(lv_display_t * disp);

lv_display_t * lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t * disp);
void lv_display_set_default(lv_display_t * disp);
lv_display_t * lv_display_get_default(void);
lv_display_t * lv_display_get_next(lv_display_t * disp);
void lv_display_set_resolution(lv_display_t * disp, int32_t hor_res, int32_t ver_res);
int32_t lv_display_get_horizontal_resolution(const lv_display_t * disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t * disp);
/* buf_size is in bytes, not pixels. At 240 x 320 with 2 bytes per pixel, a partial buffer of 32
   lines takes 240 * 32 * 2 = 15360 bytes, while direct and full mode need the whole 153600. The
   buffers are used in place and must outlive the display. */
void lv_display_set_buffers(lv_display_t * disp, void * buf1, void * buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t * disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_flush_wait_cb(lv_display_t * disp, lv_display_flush_wait_cb_t wait_cb);
/* Changes the bytes per pixel, so the size given to lv_display_set_buffers has to be worked out
   for the same format. */
void lv_display_set_color_format(lv_display_t * disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t * disp);
/** The buffer being rendered into (the only one: one buffer in direct mode). */
lv_draw_buf_t * lv_display_get_buf_active(lv_display_t * disp);
/* Ends the flush begun by the flush callback. Without it the renderer goes on waiting for the
   buffer. */
void lv_display_flush_ready(lv_display_t * disp);
/* Tells the flush callback whether this is the final area of the refresh, the point at which a
   driver that swaps or updates the whole panel should act. */
bool lv_display_flush_is_last(lv_display_t * disp);
void lv_display_set_user_data(lv_display_t * disp, void * user_data);
void * lv_display_get_user_data(lv_display_t * disp);
void lv_display_set_driver_data(lv_display_t * disp, void * driver_data);
void * lv_display_get_driver_data(lv_display_t * disp);
lv_obj_t * lv_display_get_screen_active(lv_display_t * disp);
lv_obj_t * lv_display_get_screen_prev(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_top(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_sys(lv_display_t * disp);
lv_obj_t * lv_display_get_layer_bottom(lv_display_t * disp);
void lv_display_set_theme(lv_display_t * disp, lv_theme_t * th);
lv_theme_t * lv_display_get_theme(lv_display_t * disp);
lv_timer_t * lv_display_get_refr_timer(lv_display_t * disp);
void lv_display_add_event_cb(lv_display_t * disp, lv_event_cb_t event_cb, lv_event_code_t filter, void * user_data);
bool lv_display_remove_event_cb_with_user_data(lv_display_t * disp, lv_event_cb_t event_cb, void * user_data);
lv_result_t lv_display_send_event(lv_display_t * disp, lv_event_code_t code, void * param);
/* While invalidation is off, changes do not mark areas for redrawing. After switching it on again,
   invalidate what changed in between. */
void lv_display_enable_invalidation(lv_display_t * disp, bool en);
bool lv_display_is_invalidation_enabled(lv_display_t * disp);
void lv_screen_load(lv_obj_t * scr);
/* This and the three layer helpers look up the default display on each call. With several
   displays, use the lv_display_ functions with lv_obj_get_display to reach the one an object is
   on. */
static inline lv_obj_t * lv_screen_active(void) { return lv_display_get_screen_active(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_top(void) { return lv_display_get_layer_top(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_sys(void) { return lv_display_get_layer_sys(lv_display_get_default()); }
static inline lv_obj_t * lv_layer_bottom(void) { return lv_display_get_layer_bottom(lv_display_get_default()); }
/** Marks an area of the display for redrawing (NULL clears the marks). */
void lv_inv_area(lv_display_t * disp, const lv_area_t * area_p);
/** Lays out, renders and flushes the display at once (all displays with NULL). */
void lv_refr_now(lv_display_t * disp);

/* ---- themes ---- */
typedef void (*lv_theme_apply_cb_t)(lv_theme_t *, lv_obj_t *);
lv_theme_t * lv_theme_get_from_obj(lv_obj_t * obj);
void lv_theme_apply(lv_obj_t * obj);
/* The parent theme's styles are applied before those of new_theme, so the new theme only has to
   set what differs. */
void lv_theme_set_parent(lv_theme_t * new_theme, lv_theme_t * parent);
void lv_theme_set_apply_cb(lv_theme_t * theme, lv_theme_apply_cb_t apply_cb);
/* The object is used to find the theme in force for its display, so the result can differ between
   displays. */
const lv_font_t * lv_theme_get_font_small(lv_obj_t * obj);
const lv_font_t * lv_theme_get_font_normal(lv_obj_t * obj);
const lv_font_t * lv_theme_get_font_large(lv_obj_t * obj);
lv_color_t lv_theme_get_color_primary(lv_obj_t * obj);
lv_color_t lv_theme_get_color_secondary(lv_obj_t * obj);

/* ---- file systems ---- */
typedef enum {
    LV_FS_RES_OK = 0, LV_FS_RES_HW_ERR, LV_FS_RES_FS_ERR, LV_FS_RES_NOT_EX, LV_FS_RES_FULL, LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED, LV_FS_RES_BUSY, LV_FS_RES_TOUT, LV_FS_RES_NOT_IMP, LV_FS_RES_OUT_OF_MEM, LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;
/* Bit flags: WR | RD = 0x03 opens a file for both. */
typedef enum { LV_FS_MODE_WR = 0x01, LV_FS_MODE_RD = 0x02 } lv_fs_mode_t;
typedef enum { LV_FS_SEEK_SET = 0x00, LV_FS_SEEK_CUR = 0x01, LV_FS_SEEK_END = 0x02 } lv_fs_whence_t;
#define LV_FS_MAX_PATH_LENGTH 256

typedef struct _lv_fs_drv_t lv_fs_drv_t;
/* Table of callbacks for one drive, selected by the letter that starts a path such as
   S:/img/a.bin. open_cb and dir_open_cb return a handle, or NULL on failure, and that handle comes
   back as file_p or rddir_p in the later calls, so the driver decides what it points to. */
struct _lv_fs_drv_t {
    char letter;
    uint32_t cache_size;
    bool (*ready_cb)(lv_fs_drv_t * drv);
    void * (*open_cb)(lv_fs_drv_t * drv, const char * path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t * drv, void * file_p);
    /* btr is the number of bytes wanted and *br the number delivered. A smaller *br with
       LV_FS_RES_OK means the end of the file was reached, so callers check both. */
    lv_fs_res_t (*read_cb)(lv_fs_drv_t * drv, void * file_p, void * buf, uint32_t btr, uint32_t * br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t * drv, void * file_p, const void * buf, uint32_t btw, uint32_t * bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t * drv, void * file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t * drv, void * file_p, uint32_t * pos_p);
    void * (*dir_open_cb)(lv_fs_drv_t * drv, const char * path);
    /* fn_len is the size of the buffer at fn, including the terminator, and the driver must not
       write past it. */
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t * drv, void * rddir_p, char * fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t * drv, void * rddir_p);
    void * user_data;
};
/* Filled in by lv_fs_open: file_d is the driver's handle and drv the driver that made it, so later
   calls need no letter. Close it once, as the handle is released then. */
typedef struct { void * file_d; lv_fs_drv_t * drv; void * cache; } lv_fs_file_t;

/* Sets the fields to defaults, so call it before assigning the letter and callbacks, not after. */
void lv_fs_drv_init(lv_fs_drv_t * drv);
/* Keeps the pointer instead of a copy, so drv must stay alive: use static storage, not a local
   variable. */
void lv_fs_drv_register(lv_fs_drv_t * drv);
lv_fs_drv_t * lv_fs_get_drv(char letter);
bool lv_fs_is_ready(char letter);
lv_fs_res_t lv_fs_open(lv_fs_file_t * file_p, const char * path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t * file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t * file_p, void * buf, uint32_t btr, uint32_t * br);
lv_fs_res_t lv_fs_write(lv_fs_file_t * file_p, const void * buf, uint32_t btw, uint32_t * bw);
/* pos is unsigned, so go backwards with LV_FS_SEEK_SET: from 100 to 90, seek to 90. */
lv_fs_res_t lv_fs_seek(lv_fs_file_t * file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t * file_p, uint32_t * pos);
/* No buffer size is passed: buf needs room for one character per registered driver plus the
   terminator. */
char * lv_fs_get_letters(char * buf);
/* Returns a pointer into fn itself, so it is valid only as long as fn is: for a/b.png it points at
   png. */
const char * lv_fs_get_ext(const char * fn);

/* ---- image decoding ---- */
typedef enum { LV_IMAGE_SRC_VARIABLE, LV_IMAGE_SRC_FILE, LV_IMAGE_SRC_SYMBOL, LV_IMAGE_SRC_UNKNOWN } lv_image_src_t;
/* State of one decoding, held by the caller from open to close. Nothing may draw from decoded
   after the close. */
typedef struct {
    const void * src;
    lv_image_src_t src_type;
    lv_image_header_t header;
    const lv_draw_buf_t * decoded;
    const char * error_msg;
    void * user_data;
} lv_image_decoder_dsc_t;
/* A source is an untyped pointer, so its kind has to be read from the data it points to. The
   pointer must therefore be readable even if the image is never drawn. */
lv_image_src_t lv_image_src_get_type(const void * src);
/* Gives only the header, which is enough to size an object without holding the pixels in memory. */
lv_result_t lv_image_decoder_get_info(const void * src, lv_image_header_t * header);
/** Decodes the whole image; `decoded` stays valid until lv_image_decoder_close. */
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t * dsc, const void * src, const void * args);
/* Call it once for each successful lv_image_decoder_open, after the last use of the pixels. */
void lv_image_decoder_close(lv_image_decoder_dsc_t * dsc);
/** Forgets the decoded copy of a file image (NULL: all of them). */
void lv_image_cache_drop(const void * src);
/** Where decoded pictures live: the firmware gives its heap, with a limit (alloc may refuse:
 * the picture then fails to decode). Without hooks the C library's malloc. */
typedef struct {
    /* context is passed back unchanged, so one pair of functions can serve different heaps. */
    void * (*alloc)(size_t size, void * context);
    /* Receives no size, so an allocator that enforces a limit has to remember the size of each
       block itself. */
    void (*free)(void * data, void * context);
    void * context;
} lv_image_memory_hooks_t;
/* Set the hooks before the first image is decoded, so that a block is released by the same
   allocator that supplied it. */
void lv_image_set_memory_hooks(const lv_image_memory_hooks_t * hooks);

#ifdef __cplusplus
}
#endif

#endif
