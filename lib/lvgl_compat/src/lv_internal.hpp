// Internal state shared by the toolkit's sources.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "../lvgl_private.h"

// One style attached to an object. The entries sit by value in the object's styles vector, so they
// can move when it grows, while the lv_style_t they point to stays where it is.
struct ObjStyle {
    lv_style_t * style;
    lv_style_selector_t selector;
    bool is_local;
};

// Objects keep these by pointer and displays by value, so a display's entry can change its address
// when the vector grows.
struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void * user_data;
    uint32_t filter;
};

struct _lv_obj_spec_attr_t {
    std::vector<lv_obj_t *> children;
    std::vector<_lv_event_dsc_t *> events;
    std::vector<ObjStyle> styles;
    lv_point_t scroll{0, 0};
    lv_group_t * group = nullptr;
    lv_display_t * disp = nullptr;  // screens only
    lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_scroll_snap_t snap_x = LV_SCROLL_SNAP_NONE;
    lv_scroll_snap_t snap_y = LV_SCROLL_SNAP_NONE;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    int32_t ext_draw_size = 0;
};

// Has no default values, so the sender must set or zero the members. prev links nested sends into
// a chain that starts at Globals::event_head.
struct _lv_event_t {
    void * current_target;
    void * original_target;
    lv_event_code_t code;
    void * user_data;
    void * param;
    lv_event_t * prev;
    bool deleted;
    bool stop_processing;
    bool stop_bubbling;
};

// Like the event, this has no default values and must be filled by whoever creates it.
struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void * user_data;
    int32_t repeat_count;
    bool paused;
    bool auto_delete;
};

struct _lv_display_t {
    int32_t hor_res = 0;
    int32_t ver_res = 0;
    lv_obj_t * act_scr = nullptr;
    lv_obj_t * prev_scr = nullptr;
    lv_obj_t * top_layer = nullptr;
    lv_obj_t * sys_layer = nullptr;
    lv_obj_t * bottom_layer = nullptr;
    std::vector<lv_obj_t *> screens;
    lv_theme_t * theme = nullptr;
    lv_timer_t * refr_timer = nullptr;
    lv_display_flush_cb_t flush_cb = nullptr;
    lv_display_flush_wait_cb_t flush_wait_cb = nullptr;
    lv_color_format_t color_format = LV_COLOR_FORMAT_NATIVE;
    lv_display_render_mode_t render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    lv_draw_buf_t buf{};
    bool has_buf = false;
    // volatile makes every test read memory again, so a waiting loop notices a change made from
    // outside it, such as by a flush callback.
    volatile bool flushing = false;
    bool flushing_last = false;
    bool rendering = false;
    bool inv_enabled = true;
    std::vector<lv_area_t> inv_areas;
    std::vector<_lv_event_dsc_t> events;
    void * user_data = nullptr;
    void * driver_data = nullptr;
};

struct _lv_group_t {
    std::vector<lv_obj_t *> objs;
    lv_obj_t * focused = nullptr;
    lv_group_focus_cb_t focus_cb = nullptr;
    void * user_data = nullptr;
    bool frozen = false;
    bool editing = false;
    bool wrap = true;
};

namespace lvc {

// Requires that spec_attr is already allocated, as there is no null check. The attributes come
// back writable even through a const object.
inline lv_obj_spec_attr_t & attr(const lv_obj_t * obj) { return *obj->spec_attr; }

// Global state, reset by lv_init / lv_deinit.
struct Globals {
    bool initialized = false;
    lv_tick_get_cb_t tick_cb = nullptr;
    uint32_t tick_count = 0;
    lv_delay_cb_t delay_cb = nullptr;
    lv_log_print_g_cb_t log_cb = nullptr;
    // In a list, adding or removing other timers leaves an iterator valid; removing the timer it
    // stands on does not.
    std::list<lv_timer_t *> timers;   // newest first
    bool timer_list_changed = false;
    bool timer_running = false;
    bool timers_enabled = true;
    uint32_t timer_time_until_next = 0;
    uint32_t periodic_last_tick = 0;
    lv_timer_handler_resume_cb_t resume_cb = nullptr;
    void * resume_cb_data = nullptr;
    std::list<lv_anim_t *> anims;      // newest first
    bool anim_list_changed = false;
    bool anim_run_round = false;
    uint32_t anim_last_run = 0;
    lv_timer_t * anim_timer = nullptr;
    std::vector<lv_display_t *> displays;
    lv_display_t * default_disp = nullptr;
    lv_group_t * default_group = nullptr;
    std::vector<lv_group_t *> groups;
    // Plain pointers to the drivers' own structs, one per letter, as kept by lv_fs_drv_register.
    std::vector<lv_fs_drv_t *> fs_drivers;
    lv_event_t * event_head = nullptr;  // events being sent, to mark deleted targets
    bool style_refresh = true;
    bool layout_running = false;
};
Globals & g();

// objects
lv_display_t * obj_display(const lv_obj_t * obj);
void send_draw_events(lv_obj_t * obj, lv_layer_t * layer);
void obj_event_mark_deleted(lv_obj_t * obj);
lv_obj_t * obj_get_child_raw(const lv_obj_t * obj, int32_t idx);

// styles
void obj_styles_free(lv_obj_t * obj);

// layout and scroll
void flex_update(lv_obj_t * cont);
void scroll_x_anim(void * obj, int32_t v);
void scroll_y_anim(void * obj, int32_t v);
void draw_scrollbar(lv_obj_t * obj, lv_layer_t * layer);
lv_result_t obj_scroll_by_raw(lv_obj_t * obj, int32_t x, int32_t y);

// display
void display_refr(lv_display_t * disp);
void displays_delete_all();
void display_screen_deleted(lv_obj_t * scr);

// drawing
void obj_redraw(lv_layer_t * layer, lv_obj_t * obj);
void obj_refr(lv_layer_t * layer, lv_obj_t * obj);
void draw_obj_main(lv_obj_t * obj, lv_layer_t * layer);

// images
struct DecodedImage {
    // For a plain descriptor the data pointer leads into the caller's memory and owned stays null.
    // For decoded files it equals owned.
    lv_draw_buf_t buf{};          // what to draw: header + pixels (may point into the source)
    uint8_t * owned = nullptr;    // pixels decoded into memory, from the image memory hooks
    size_t owned_size = 0;
    DecodedImage() = default;
    // A copy would hold the same owned pointer and free it a second time, so images are shared
    // through shared_ptr.
    DecodedImage(const DecodedImage &) = delete;
    DecodedImage & operator=(const DecodedImage &) = delete;
    ~DecodedImage();
    /* Takes size bytes for the pixels; false when the memory hooks refuse them. */
    bool allocate(size_t size);
};
// Returns null on failure; error may be null. A file's result is shared with the cache and with
// other users of the same path, so its pixels should be treated as read-only.
std::shared_ptr<DecodedImage> image_decode(const void * src, const char ** error);
void image_cache_clear();

// groups, fs, timers, anims
void group_remove_all_on_deinit();
void fs_clear();
void anim_clear();
void timers_clear();
void timer_mark_changed();

// text helpers
uint32_t text_next_line(const char * txt, const lv_font_t * font, int32_t letter_space, int32_t max_width,
                        lv_text_flag_t flag);
// Start state at 0 and pass the characters in order. True means the character belongs to a command
// and must be neither measured nor drawn.
bool text_is_cmd(int & state, uint32_t c);

}  // namespace lvc
