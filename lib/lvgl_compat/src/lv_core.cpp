// Start-up, tick, delay, lock, log, memory, timers, colours, areas and maths.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "lv_internal.hpp"

namespace lvc {
// Keeps the toolkit's base running: one state object behind g(), a timer scheduler, and on top of
// it animations and deferred calls, with helpers for memory, logging, colours, rectangles and
// easing. lv_timer_periodic_handler() decides from the last computed waiting time whether to run
// lv_timer_handler(), which fires the due timers; one of them advances the animations and hands
// their values to callbacks. Callbacks may add or delete timers and animations, so both lists have
// a changed flag that restarts the walk. lv_init() comes first, as it creates the animation timer.
// lv_deinit() empties the lists and replaces the state, dropping the tick, delay and log
// callbacks; the lock hooks live outside it and stay.
Globals & g()
{
    static Globals globals;
    return globals;
}
// Tells a running lv_timer_handler() that its snapshot may hold timers that no longer exist.
void timer_mark_changed() { g().timer_list_changed = true; }
}  // namespace lvc

using lvc::g;

static void anim_timer_cb(lv_timer_t *);

void lv_init(void)
{
    if(g().initialized) {
        LV_LOG_WARN("already initialized");
        return;
    }
    g().initialized = true;
    g().anim_timer = lv_timer_create(anim_timer_cb, LV_DEF_REFR_PERIOD, nullptr);
    // With no animation to advance, the timer would only wake the handler every period;
    // anim_mark_list_change() resumes it when the first one is added.
    lv_timer_pause(g().anim_timer);
}

void lv_deinit(void)
{
    if(!g().initialized) return;
    lv_lock();
    // The displays go first, while the timers and animations still exist; the final assignment
    // then clears pointers such as anim_timer, whose target timers_clear() has freed.
    lvc::displays_delete_all();
    lvc::group_remove_all_on_deinit();
    lvc::anim_clear();
    lvc::timers_clear();
    lvc::fs_clear();
    lvc::image_cache_clear();
    lv_unlock();
    g() = lvc::Globals{};
}

bool lv_is_initialized(void) { return g().initialized; }

/* ---- tick, delay, lock ---- */
void lv_tick_inc(uint32_t tick_period) { g().tick_count += tick_period; }
// A tick callback replaces the counter that lv_tick_inc() advances; setting it to null returns to
// the counter.
uint32_t lv_tick_get(void) { return g().tick_cb ? g().tick_cb() : g().tick_count; }
// Unsigned subtraction stays right across a wrap of the tick: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }
void lv_tick_set_cb(lv_tick_get_cb_t cb) { g().tick_cb = cb; }
void lv_delay_set_cb(lv_delay_cb_t cb) { g().delay_cb = cb; }
void lv_delay_ms(uint32_t ms)
{
    if(g().delay_cb) {
        g().delay_cb(ms);
        return;
    }
    // Without a delay callback this is a busy wait, so the tick must advance from elsewhere (the
    // tick callback, or lv_tick_inc() in an interrupt or another thread), or the loop does not
    // end.
    uint32_t start = lv_tick_get();
    while(lv_tick_elaps(start) < ms) {
    }
}

/* The lock itself belongs to the operating system: the firmware supplies it (a
 * runtime mutex the kernel can see). Without hooks the toolkit runs unlocked,
 * as LVGL does without an OS. */
static lv_os_lock_hooks_t lock_hooks;

// Copies the structure, so the caller's may be a local; only its context must stay valid. Change
// the hooks while nobody holds the lock, otherwise the unlock goes to different hooks than the
// lock did. Null removes them.
void lv_os_set_lock_hooks(const lv_os_lock_hooks_t * hooks)
{
    if(hooks) lock_hooks = *hooks;
    else lock_hooks = lv_os_lock_hooks_t{};
}
void lv_lock(void)
{
    if(lock_hooks.lock) lock_hooks.lock(lock_hooks.context);
}
lv_result_t lv_lock_timeout(uint32_t timeout_ms)
{
    // Without a hook there is nothing to wait for, so the lock counts as taken, matching
    // lv_lock().
    if(!lock_hooks.try_lock) return LV_RESULT_OK;
    return lock_hooks.try_lock(lock_hooks.context, timeout_ms) ? LV_RESULT_OK : LV_RESULT_INVALID;
}
lv_result_t lv_lock_isr(void) { return lv_lock_timeout(0); }
void lv_unlock(void)
{
    if(lock_hooks.unlock) lock_hooks.unlock(lock_hooks.context);
}

/* ---- log ---- */
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb) { g().log_cb = print_cb; }

// Not filtered by LV_LOG_LEVEL, and passed on without the prefix lv_log_add() writes. Text beyond
// 255 characters is cut.
void lv_log(const char * format, ...)
{
    if(!g().log_cb) return;
    char buf[256];
    va_list va;
    va_start(va, format);
    vsnprintf(buf, sizeof(buf), format, va);
    va_end(va);
    g().log_cb(LV_LOG_LEVEL_USER, buf);
}

void lv_log_add(lv_log_level_t level, const char * file, int line, const char * func, const char * format, ...)
{
    // Besides filtering, the upper bound keeps `level` inside the names table below.
    if(level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || !g().log_cb) return;
    static const char * const names[] = {"Trace", "Info", "Warn", "Error", "User"};
    char msg[200];
    va_list va;
    va_start(va, format);
    vsnprintf(msg, sizeof(msg), format, va);
    va_end(va);
    // Only the part after the last slash of the path is logged.
    const char * base = strrchr(file, '/');
    base = base ? base + 1 : file;
    uint32_t t = lv_tick_get();
    char buf[320];
    // The tick is split into seconds and milliseconds: 12345 prints as (12.345).
    snprintf(buf, sizeof(buf), "[%s]\t(%u.%03u)\t %s: %s \t(in %s line #%d)\n", names[level], (unsigned)(t / 1000),
             (unsigned)(t % 1000), func, msg, base, line);
    g().log_cb(level, buf);
}

/* ---- memory ---- */
void * lv_malloc(size_t size) { return malloc(size ? size : 1); }
void * lv_malloc_zeroed(size_t size) { return calloc(1, size ? size : 1); }
void * lv_calloc(size_t num, size_t size) { return calloc(num ? num : 1, size ? size : 1); }
void * lv_realloc(void * data, size_t new_size) { return realloc(data, new_size ? new_size : 1); }
void lv_free(void * data) { free(data); }
// The copy is released with lv_free(); null in gives null out.
char * lv_strdup(const char * src)
{
    if(!src) return nullptr;
    size_t n = strlen(src) + 1;
    char * d = static_cast<char *>(malloc(n));
    memcpy(d, src, n);
    return d;
}
int lv_snprintf(char * buffer, size_t count, const char * format, ...)
{
    va_list va;
    va_start(va, format);
    int r = vsnprintf(buffer, count, format, va);
    va_end(va);
    return r;
}
int lv_vsnprintf(char * buffer, size_t count, const char * format, va_list va) { return vsnprintf(buffer, count, format, va); }

/* ---- timers ---- */
void lv_timer_handler_set_resume_cb(lv_timer_handler_resume_cb_t cb, void * data)
{
    g().resume_cb = cb;
    g().resume_cb_data = data;
}

/* A timer that became due earlier than the last run of the handler expected
 * (new, resumed, readied, reset or re-periodded) must wake a sleeping handler:
 * after a run with every timer paused it would otherwise never run again. */
static void timer_handler_resume(void)
{
    g().timer_time_until_next = 0;
    if(g().resume_cb) g().resume_cb(g().resume_cb_data);
}

// The timer repeats without end (repeat count -1) and is first due one full period from now. It
// goes to the front of the list, so newer timers run before older ones.
lv_timer_t * lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void * user_data)
{
    auto * t = new lv_timer_t{period, lv_tick_get(), timer_xcb, user_data, -1, false, true};
    g().timers.push_front(t);
    lvc::timer_mark_changed();
    timer_handler_resume();
    return t;
}
lv_timer_t * lv_timer_create_basic(void) { return lv_timer_create(nullptr, 500, nullptr); }

// The pointer is looked up before it is used, so null or a timer that is not in the list is
// ignored. A timer may delete itself or others from its callback: timer_exec() and the handler
// check for that afterwards.
void lv_timer_delete(lv_timer_t * timer)
{
    if(!timer) return;
    auto & l = g().timers;
    auto it = std::find(l.begin(), l.end(), timer);
    if(it == l.end()) return;
    l.erase(it);
    lvc::timer_mark_changed();
    delete timer;
}
// Takes effect even within a running walk, because timer_exec() reads the flag just before running
// each timer.
void lv_timer_pause(lv_timer_t * timer) { timer->paused = true; }
// The time of the last run is kept, so a timer whose period ran out during the pause is due at
// once; call lv_timer_reset() as well to wait a full period.
void lv_timer_resume(lv_timer_t * timer)
{
    timer->paused = false;
    timer_handler_resume();
}
void lv_timer_set_cb(lv_timer_t * timer, lv_timer_cb_t timer_cb) { timer->timer_cb = timer_cb; }
void lv_timer_set_period(lv_timer_t * timer, uint32_t period)
{
    timer->period = period;
    timer_handler_resume();
}
void lv_timer_ready(lv_timer_t * timer)
{
    // Puts the last run just over one period back: with period 500 at tick 10000 it becomes 9499,
    // so 501 ms have elapsed and the timer is due. The subtraction may wrap, which lv_tick_elaps()
    // undoes.
    timer->last_run = lv_tick_get() - timer->period - 1;
    timer_handler_resume();
}
void lv_timer_set_repeat_count(lv_timer_t * timer, int32_t repeat_count) { timer->repeat_count = repeat_count; }
void lv_timer_set_auto_delete(lv_timer_t * timer, bool auto_delete) { timer->auto_delete = auto_delete; }
void lv_timer_set_user_data(lv_timer_t * timer, void * user_data) { timer->user_data = user_data; }
void lv_timer_reset(lv_timer_t * timer)
{
    timer->last_run = lv_tick_get();
    timer_handler_resume();
}
void * lv_timer_get_user_data(lv_timer_t * timer) { return timer->user_data; }
bool lv_timer_get_paused(lv_timer_t * timer) { return timer->paused; }
uint32_t lv_timer_get_period(lv_timer_t * timer) { return timer->period; }
void lv_timer_enable(bool en) { g().timers_enabled = en; }
uint32_t lv_timer_get_idle(void) { return 0; }

// Null starts the walk at the front of the list. The end of the list and a timer that is not in it
// both give null.
lv_timer_t * lv_timer_get_next(lv_timer_t * timer)
{
    auto & l = g().timers;
    if(!timer) return l.empty() ? nullptr : l.front();
    auto it = std::find(l.begin(), l.end(), timer);
    if(it == l.end() || ++it == l.end()) return nullptr;
    return *it;
}

// Milliseconds until the timer is due, 0 when it is due or late; a period of 0 is therefore due on
// every check.
static uint32_t timer_time_remaining(const lv_timer_t * t)
{
    uint32_t elp = lv_tick_elaps(t->last_run);
    return elp >= t->period ? 0 : t->period - elp;
}

// Runs one timer if due; true if it ran.
static bool timer_exec(lv_timer_t * t)
{
    if(t->paused) return false;
    bool exec = false;
    bool deleted = false;
    if(timer_time_remaining(t) == 0) {
        // The count is lowered before the callback, so the callback sees the runs still to come
        // and may set a new count. The original value is kept so that a count already at 0 does
        // not fire again.
        int32_t original_repeat_count = t->repeat_count;
        if(t->repeat_count > 0) t->repeat_count--;
        // Set before the callback, so the time the callback takes counts towards the next period.
        t->last_run = lv_tick_get();
        // Cleared here so that afterwards the flag reports changes made by this timer's run alone.
        g().timer_list_changed = false;
        if(t->timer_cb && original_repeat_count != 0) t->timer_cb(t);
        auto & l = g().timers;
        // The callback may have freed `t`; only its address is compared until it is known to be in
        // the list still.
        deleted = std::find(l.begin(), l.end(), t) == l.end();
        exec = true;
    }
    // Outside the due check, so a count set to 0 from elsewhere removes or pauses the timer at the
    // next walk without a last call. With a count of 1, the callback runs once and the timer ends
    // here.
    if(!deleted && t->repeat_count == 0) {
        if(t->auto_delete) lv_timer_delete(t);
        else t->paused = true;
    }
    return exec;
}

// Returns the milliseconds until the next timer is due, or LV_NO_TIMER_READY when all are paused.
// A call from within a timer callback, or while timers are disabled, returns 1 without running
// anything.
uint32_t lv_timer_handler(void)
{
    auto & s = g();
    if(s.timer_running || !s.timers_enabled) return 1;
    lv_lock();
    s.timer_running = true;
    bool restart = true;
    while(restart) {
        restart = false;
        s.timer_list_changed = false;
        // Iterate over a snapshot; a change to the list restarts the walk, as timers may be gone.
        std::vector<lv_timer_t *> snapshot(s.timers.begin(), s.timers.end());
        for(lv_timer_t * t : snapshot) {
            // After a restart, timers that already ran are skipped because their last run is
            // fresh, and timers created by the callback join the same handler run if they are due.
            if(timer_exec(t) && s.timer_list_changed) {
                restart = true;
                break;
            }
        }
    }
    uint32_t until_next = LV_NO_TIMER_READY;
    for(lv_timer_t * t : s.timers)
        if(!t->paused) until_next = std::min(until_next, timer_time_remaining(t));
    // Stored for lv_timer_periodic_handler(); timer_handler_resume() sets it back to 0 when a
    // timer may be due sooner.
    s.timer_time_until_next = until_next;
    s.timer_running = false;
    lv_unlock();
    return until_next;
}

void lv_timer_periodic_handler(void)
{
    // Other threads make timers due (under the lock) while this one decides whether to run them.
    lv_lock();
    // The lock is held across the decision and the run, and lv_timer_handler() takes it again, so
    // the lock hooks must supply a recursive lock.
    if(lv_tick_elaps(g().periodic_last_tick) >= g().timer_time_until_next) {
        lv_timer_handler();
        g().periodic_last_tick = lv_tick_get();
    }
    lv_unlock();
}

uint32_t lv_timer_handler_run_in_period(uint32_t period)
{
    // One tick for all callers, not one per call site: two places calling this share a single
    // period. A skipped call returns 1.
    static uint32_t last_tick = 0;
    if(lv_tick_elaps(last_tick) >= period) {
        last_tick = lv_tick_get();
        return lv_timer_handler();
    }
    return 1;
}

namespace lvc {
void timers_clear()
{
    for(lv_timer_t * t : g().timers) delete t;
    g().timers.clear();
}
}  // namespace lvc

/* ---- async calls: one-shot timers ---- */
struct AsyncInfo {
    // Carried in the user data of a one-shot timer; freed by async_timer_cb() before the call or
    // by lv_async_call_cancel().
    lv_async_cb_t cb;
    void * user_data;
};
static void async_timer_cb(lv_timer_t * t)
{
    // Free before the call: the callback may delete the object the call refers to.
    AsyncInfo info = *static_cast<AsyncInfo *>(t->user_data);
    delete static_cast<AsyncInfo *>(t->user_data);
    // The timer is still in the list while the callback runs; the null keeps
    // lv_async_call_cancel() from matching it and freeing the info a second time.
    t->user_data = nullptr;
    info.cb(info.user_data);
}
// Period 0 makes the call due at the next walk of the handler, or within the current run when
// queued from a timer callback. As new timers go to the front, several waiting calls run newest
// first.
lv_result_t lv_async_call(lv_async_cb_t async_xcb, void * user_data)
{
    lv_timer_t * t = lv_timer_create(async_timer_cb, 0, new AsyncInfo{async_xcb, user_data});
    lv_timer_set_repeat_count(t, 1);
    return LV_RESULT_OK;
}
// Drops one waiting call with this callback and data; LV_RESULT_INVALID when there is none, for
// instance because it already ran.
lv_result_t lv_async_call_cancel(lv_async_cb_t async_xcb, void * user_data)
{
    for(lv_timer_t * t : g().timers) {
        auto * info = static_cast<AsyncInfo *>(t->user_data);
        // The callback is compared first: other timers' user data is not an AsyncInfo and must not
        // be read as one.
        if(t->timer_cb == async_timer_cb && info && info->cb == async_xcb && info->user_data == user_data) {
            delete info;
            lv_timer_delete(t);
            // Returning at once matters, as deleting the timer has invalidated the loop's
            // iterator.
            return LV_RESULT_OK;
        }
    }
    return LV_RESULT_INVALID;
}

/* ---- colours ---- */
uint8_t lv_color_format_get_bpp(lv_color_format_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_A1: return 1;
        case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_A2: return 2;
        case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_A4: return 4;
        case LV_COLOR_FORMAT_L8: case LV_COLOR_FORMAT_A8: case LV_COLOR_FORMAT_I8: return 8;
        // For RGB565A8 this counts the colour plane only; its 8-bit alpha values are stored in a
        // separate plane.
        case LV_COLOR_FORMAT_RGB565: case LV_COLOR_FORMAT_AL88: case LV_COLOR_FORMAT_RGB565A8: return 16;
        case LV_COLOR_FORMAT_RGB888: case LV_COLOR_FORMAT_ARGB8565: return 24;
        case LV_COLOR_FORMAT_ARGB8888: case LV_COLOR_FORMAT_XRGB8888: case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED:
            return 32;
        default: return 0;
    }
}
// Rounds up to whole bytes: 1 bit gives (1 + 7) >> 3 = 1, 24 bits give 3. An unknown format gives
// 0.
uint8_t lv_color_format_get_size(lv_color_format_t cf) { return (lv_color_format_get_bpp(cf) + 7) >> 3; }
bool lv_color_format_has_alpha(lv_color_format_t cf)
{
    switch(cf) {
        case LV_COLOR_FORMAT_A1: case LV_COLOR_FORMAT_A2: case LV_COLOR_FORMAT_A4: case LV_COLOR_FORMAT_A8:
        // Indexed formats count because their palette entries carry alpha.
        case LV_COLOR_FORMAT_I1: case LV_COLOR_FORMAT_I2: case LV_COLOR_FORMAT_I4: case LV_COLOR_FORMAT_I8:
        case LV_COLOR_FORMAT_ARGB8888: case LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED: case LV_COLOR_FORMAT_ARGB8565:
        case LV_COLOR_FORMAT_RGB565A8: case LV_COLOR_FORMAT_AL88: return true;
        default: return false;
    }
}
// Doubles each hex digit, as CSS does: 0xF80 becomes red 0xFF, green 0x88, blue 0x00.
lv_color_t lv_color_hex3(uint32_t c)
{
    return lv_color_make((uint8_t)(((c >> 4) & 0xF0) | ((c >> 8) & 0xF)), (uint8_t)((c & 0xF0) | ((c & 0xF0) >> 4)),
                         (uint8_t)((c & 0xF) | ((c & 0xF) << 4)));
}
// Keeps the top 5, 6 and 5 bits of the channels: red 255, green 128, blue 0 gives 0xF800 | 0x0400
// = 0xFC00.
uint16_t lv_color_to_u16(lv_color_t c)
{
    return (uint16_t)(((c.red & 0xF8) << 8) | ((c.green & 0xFC) << 3) | ((c.blue & 0xF8) >> 3));
}
uint32_t lv_color_to_u32(lv_color_t c) { return 0xFF000000u | lv_color_to_int(c); }
// `mix` is the share of c1: 255 gives c1, 0 gives c2. With channels 200 and 100 and mix 128:
// (25600 + 12700) / 255 = 150.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix)
{
    lv_color_t r;
    r.red = (uint8_t)LV_UDIV255((uint32_t)c1.red * mix + c2.red * (255u - mix));
    r.green = (uint8_t)LV_UDIV255((uint32_t)c1.green * mix + c2.green * (255u - mix));
    r.blue = (uint8_t)LV_UDIV255((uint32_t)c1.blue * mix + c2.blue * (255u - mix));
    return r;
}
// Lays fg over bg and keeps bg's alpha, also when fg is opaque enough to replace it.
lv_color32_t lv_color_mix32(lv_color32_t fg, lv_color32_t bg)
{
    if(fg.alpha >= LV_OPA_MAX) { fg.alpha = bg.alpha; return fg; }
    if(fg.alpha <= LV_OPA_MIN) return bg;
    // Dividing by 256 instead of 255 may round down by one step: white over white at alpha 128
    // gives 65025 >> 8 = 254. The shortcuts above keep nearly opaque and nearly clear colours
    // exact.
    bg.red = (uint8_t)(((uint32_t)fg.red * fg.alpha + (uint32_t)bg.red * (255 - fg.alpha)) >> 8);
    bg.green = (uint8_t)(((uint32_t)fg.green * fg.alpha + (uint32_t)bg.green * (255 - fg.alpha)) >> 8);
    bg.blue = (uint8_t)(((uint32_t)fg.blue * fg.alpha + (uint32_t)bg.blue * (255 - fg.alpha)) >> 8);
    return bg;
}
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_black(), c, lvl); }
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl) { return lv_color_mix(lv_color_white(), c, lvl); }
// The weights 77, 151 and 28 add up to 256, so white stays at 255 after the shift.
uint8_t lv_color_luminance(lv_color_t c) { return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8); }
uint8_t lv_color32_luminance(lv_color32_t c) { return (uint8_t)((c.red * 77u + c.green * 151u + c.blue * 28u) >> 8); }
uint8_t lv_color_brightness(lv_color_t c) { return (uint8_t)((c.red * 2u + c.green * 5u + c.blue) >> 3); }

/* ---- areas ---- */
void lv_area_set(lv_area_t * a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) { *a = {x1, y1, x2, y2}; }
uint32_t lv_area_get_size(const lv_area_t * a) { return (uint32_t)(lv_area_get_width(a) * lv_area_get_height(a)); }
// Both corners belong to the area, hence the -1: x1 = 5 with width 10 ends at x2 = 14.
void lv_area_set_width(lv_area_t * a, int32_t w) { a->x2 = a->x1 + w - 1; }
void lv_area_set_height(lv_area_t * a, int32_t h) { a->y2 = a->y1 + h - 1; }
void lv_area_move(lv_area_t * a, int32_t dx, int32_t dy) { a->x1 += dx; a->x2 += dx; a->y1 += dy; a->y2 += dy; }
// Grows by w and h on each side, so the width changes by 2 * w; negative values shrink the area.
void lv_area_increase(lv_area_t * a, int32_t w, int32_t h) { a->x1 -= w; a->x2 += w; a->y1 -= h; a->y2 += h; }
// False when the areas share no pixel; `res` is written even then and holds an inverted area that
// must not be used. Computing into a local first lets `res` be one of the inputs.
bool lv_area_intersect(lv_area_t * res, const lv_area_t * a1, const lv_area_t * a2)
{
    lv_area_t r = {std::max(a1->x1, a2->x1), std::max(a1->y1, a2->y1), std::min(a1->x2, a2->x2), std::min(a1->y2, a2->y2)};
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}
// The smallest area holding both, including any gap between them.
void lv_area_join(lv_area_t * res, const lv_area_t * a1, const lv_area_t * a2)
{
    *res = {std::min(a1->x1, a2->x1), std::min(a1->y1, a2->y1), std::max(a1->x2, a2->x2), std::max(a1->y2, a2->y2)};
}
bool lv_area_is_in(const lv_area_t * ain, const lv_area_t * h, int32_t radius)
{
    LV_UNUSED(radius);
    return ain->x1 >= h->x1 && ain->y1 >= h->y1 && ain->x2 <= h->x2 && ain->y2 <= h->y2;
}
// True when at least one pixel is shared. Neighbours do not count: one ending at x = 9 and one
// starting at x = 10 are not on each other.
bool lv_area_is_on(const lv_area_t * a1, const lv_area_t * a2)
{
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}
bool lv_area_is_point_on(const lv_area_t * a, const lv_point_t * p, int32_t radius)
{
    LV_UNUSED(radius);
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}
// Moves `to_align` and keeps its size. The switch finds the position relative to the base's top
// left corner, which is also where the default case leaves it; the base position and offsets are
// added after. Width 20 centred in a base 100 wide starting at 0 gives 50 - 10 = 40, so x runs
// from 40 to 59.
void lv_area_align(const lv_area_t * base, lv_area_t * to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y)
{
    int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    int32_t x = 0, y = 0;
    switch(align) {
        case LV_ALIGN_CENTER: x = bw / 2 - w / 2; y = bh / 2 - h / 2; break;
        case LV_ALIGN_TOP_MID: x = bw / 2 - w / 2; break;
        case LV_ALIGN_TOP_RIGHT: x = bw - w; break;
        case LV_ALIGN_BOTTOM_LEFT: y = bh - h; break;
        case LV_ALIGN_BOTTOM_MID: x = bw / 2 - w / 2; y = bh - h; break;
        case LV_ALIGN_BOTTOM_RIGHT: x = bw - w; y = bh - h; break;
        case LV_ALIGN_LEFT_MID: y = bh / 2 - h / 2; break;
        case LV_ALIGN_RIGHT_MID: x = bw - w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_TOP_LEFT: y = -h; break;
        case LV_ALIGN_OUT_TOP_MID: x = bw / 2 - w / 2; y = -h; break;
        case LV_ALIGN_OUT_TOP_RIGHT: x = bw - w; y = -h; break;
        case LV_ALIGN_OUT_BOTTOM_LEFT: y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_MID: x = bw / 2 - w / 2; y = bh; break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT: x = bw - w; y = bh; break;
        case LV_ALIGN_OUT_LEFT_TOP: x = -w; break;
        case LV_ALIGN_OUT_LEFT_MID: x = -w; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_LEFT_BOTTOM: x = -w; y = bh - h; break;
        case LV_ALIGN_OUT_RIGHT_TOP: x = bw; break;
        case LV_ALIGN_OUT_RIGHT_MID: x = bw; y = bh / 2 - h / 2; break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM: x = bw; y = bh - h; break;
        default: break;
    }
    x += base->x1;
    y += base->y1;
    to_align->x1 = x + ofs_x;
    to_align->y1 = y + ofs_y;
    to_align->x2 = to_align->x1 + w - 1;
    to_align->y2 = to_align->y1 + h - 1;
}

/* ---- maths ---- */
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out)
{
    if(max_in >= min_in && x >= max_in) return max_out;
    if(max_in >= min_in && x <= min_in) return min_out;
    if(max_in <= min_in && x <= max_in) return max_out;
    if(max_in <= min_in && x >= min_in) return min_out;
    int64_t delta_in = max_in - min_in;
    int64_t delta_out = max_out - min_out;
    return (int32_t)(((int64_t)(x - min_in) * delta_out) / delta_in + min_out);
}

// Cubic curve in fixed point where 1024 stands for 1; `t` must not exceed 1024, or 1024 - t wraps.
// At t = 512 the points weigh 1/8, 3/8, 3/8 and 1/8: 1024, 800, 500, 0 gives 128 + 300 + 187 + 0 =
// 615.
uint32_t lv_bezier3(uint32_t t, uint32_t u0, uint32_t u1, uint32_t u2, uint32_t u3)
{
    uint64_t t_rem = 1024 - t;
    uint64_t t_rem2 = (t_rem * t_rem) >> 10;
    uint64_t t_rem3 = (t_rem2 * t_rem) >> 10;
    uint64_t t2 = ((uint64_t)t * t) >> 10;
    uint64_t t3 = (t2 * t) >> 10;
    uint64_t v1 = (t_rem3 * u0) >> 10;
    uint64_t v2 = (3 * t_rem2 * t * u1) >> 20;
    uint64_t v3 = (3 * t_rem * t2 * u2) >> 20;
    uint64_t v4 = (t3 * u3) >> 10;
    return (uint32_t)(v1 + v2 + v3 + v4);
}

// Easing curve from (0, 0) to (1024, 1024) with two control points. The ends are returned exactly;
// in between the result is not limited, so a y beyond 1024 can carry the value past the end.
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if(x <= 0) return 0;
    if(x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    // Solve bx(t) = x for t by bisection (bx is monotonic for x1, x2 in [0, 1]), then evaluate by(t).
    const double X = x / 1024.0, X1 = x1 / 1024.0, X2 = x2 / 1024.0, Y1 = y1 / 1024.0, Y2 = y2 / 1024.0;
    auto bez = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    double lo = 0, hi = 1, t = X;
    // Each round halves the interval, so 40 rounds leave an error far below one output step.
    for(int i = 0; i < 40; i++) {
        t = (lo + hi) / 2;
        if(bez(t, X1, X2) < X) lo = t;
        else hi = t;
    }
    return (int32_t)std::lround(bez(t, Y1, Y2) * 1024.0);
}

/* ---- animations ---- */
namespace lvc {
// Frees without calling deleted_cb and without touching the animation timer; lv_anim_delete_all()
// updates the timer itself.
void anim_clear()
{
    for(lv_anim_t * a : g().anims) delete a;
    g().anims.clear();
}
}  // namespace lvc

// Call after each change of the list: it makes a running anim_timer_cb() start its walk again and
// lets the timer run only while there are animations.
static void anim_mark_list_change()
{
    g().anim_list_changed = true;
    if(g().anim_timer) {
        if(g().anims.empty()) lv_timer_pause(g().anim_timer);
        else lv_timer_resume(g().anim_timer);
    }
}

// A set top bit marks an encoded speed; anything else is already a time and passes through. The
// three 10-bit fields hold speed, shortest and longest time, each divided by 10.
// lv_anim_speed(200) stores 20, so a distance of 100 takes 100 * 100 / 20 = 500 ms. A speed field
// of 0 gives the shortest time.
static uint32_t convert_speed_to_time(uint32_t time_speed, int32_t start, int32_t end)
{
    if((time_speed & 0x80000000u) == 0) return time_speed;
    uint32_t d = (uint32_t)LV_ABS((int64_t)start - end);
    uint32_t speed = (time_speed >> 20) & 0x3ff;
    uint32_t time = speed ? (d * 100) / speed : 0;
    uint32_t min_time = ((time_speed >> 10) & 0x3ff) * 10;
    uint32_t max_time = (time_speed & 0x3ff) * 10;
    return LV_CLAMP(min_time, time, max_time);
}

// Resolved times no longer have the mark bit, so a second call changes nothing.
static void resolve_time(lv_anim_t * a)
{
    a->duration = (int32_t)convert_speed_to_time((uint32_t)a->duration, a->start_value, a->end_value);
    a->playback_duration = convert_speed_to_time(a->playback_duration, a->start_value, a->end_value);
    a->playback_delay = convert_speed_to_time(a->playback_delay, a->start_value, a->end_value);
    a->repeat_delay = convert_speed_to_time(a->repeat_delay, a->start_value, a->end_value);
}

uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time)
{
    // uint32_t is not unsigned int on every target: compare as uint32_t.
    constexpr uint32_t limit = 10230;
    speed = std::min(speed, limit);
    min_time = std::min(min_time, limit);
    max_time = std::min(max_time, limit);
    return 0x80000000u | ((speed / 10) << 20) | ((min_time / 10) << 10) | (max_time / 10);
}
uint32_t lv_anim_speed(uint32_t speed) { return lv_anim_speed_clamped(speed, 0, 10000); }

void lv_anim_init(lv_anim_t * a)
{
    memset(a, 0, sizeof(*a));
    a->duration = 500;
    a->end_value = 100;
    // A start marker that differs from ordinary values, so the first computed value is seen as a
    // change and applied.
    a->current_value = INT32_MIN;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

// Works on a heap copy, so the caller's structure may be a local; the returned pointer is valid
// until the animation ends or is deleted.
lv_anim_t * lv_anim_start(const lv_anim_t * a)
{
    // Two animations driving the same variable through the same callback would overwrite each
    // other, so the earlier one is removed.
    if(a->exec_cb) lv_anim_delete(a->var, a->exec_cb);
    // The timer was paused while the list was empty; without this the idle time would count as
    // elapsed and the animation would jump ahead. It must follow the delete above, which may have
    // emptied the list.
    if(g().anims.empty()) g().anim_last_run = lv_tick_get();
    auto * n = new lv_anim_t(*a);
    // A variable that points to the template itself is redirected to the copy, as the template may
    // soon be gone.
    if(a->var == a) n->var = n;
    // Marks it as done for the current round: started from a callback during a walk, it first
    // advances in the next one.
    n->run_round = g().anim_run_round;
    n->last_timer_run = lv_tick_get();
    // Durations given as speeds are resolved here, once the values are known.
    if(n->early_apply && n->get_value_cb) {
        // Start and end are then offsets from the current value. Without early apply this is done
        // when the delay is over.
        int32_t ofs = n->get_value_cb(n);
        n->start_value += ofs;
        n->end_value += ofs;
    }
    resolve_time(n);
    g().anims.push_front(n);
    anim_mark_list_change();
    // Early apply shows the start value at once, also while a delay runs.
    if(n->early_apply) {
        if(n->exec_cb) n->exec_cb(n->var, n->start_value);
        if(n->custom_exec_cb) n->custom_exec_cb(n, n->start_value);
    }
    return n;
}

// Total time with delay; the repeat delay falls between runs, so one fewer than the runs. Duration
// 500, playback 300, repeat delay 100 and 2 runs: 900 * 2 - 100 = 1700 ms.
uint32_t lv_anim_get_playtime(const lv_anim_t * a)
{
    if(a->repeat_cnt == LV_ANIM_REPEAT_INFINITE) return LV_ANIM_PLAYTIME_INFINITE;
    uint32_t one = (uint32_t)a->duration + a->playback_delay + a->playback_duration;
    return (one + a->repeat_delay) * a->repeat_cnt - a->repeat_delay + lv_anim_get_delay(a);
}
uint32_t lv_anim_get_time(const lv_anim_t * a) { return (uint32_t)a->duration; }

// Null works as a wildcard for either argument, so null for both matches all animations.
static bool anim_matches(const lv_anim_t * a, void * var, lv_anim_exec_xcb_t exec_cb)
{
    return (var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb);
}

bool lv_anim_delete(void * var, lv_anim_exec_xcb_t exec_cb)
{
    bool del = false;
    auto & l = g().anims;
    for(auto it = l.begin(); it != l.end();) {
        lv_anim_t * a = *it;
        if(anim_matches(a, var, exec_cb)) {
            // Taken off the list before deleted_cb, so a callback that deletes the same animation
            // again does not find it; the memory is freed only after the callback has read it.
            it = l.erase(it);
            anim_mark_list_change();
            if(a->deleted_cb) a->deleted_cb(a);
            delete a;
            del = true;
            it = l.begin();  // the callback may have changed the list
        }
        else ++it;
    }
    return del;
}

void lv_anim_delete_all(void)
{
    lvc::anim_clear();
    anim_mark_list_change();
}

lv_anim_t * lv_anim_get(void * var, lv_anim_exec_xcb_t exec_cb)
{
    // Unlike in lv_anim_delete(), a null `var` is not a wildcard here.
    for(lv_anim_t * a : g().anims)
        if(a->var == var && (a->exec_cb == exec_cb || exec_cb == nullptr)) return a;
    return nullptr;
}
lv_timer_t * lv_anim_get_timer(void) { return g().anim_timer; }
uint16_t lv_anim_count_running(void) { return (uint16_t)g().anims.size(); }

// Called when a run reaches its end: either removes the animation or prepares the next run, which
// may be the playback.
static void anim_completed_handler(lv_anim_t * a)
{
    // Counted at the end of the forward run only, so a run and its playback are one repeat. With
    // count 1 and playback, it drops to 0 here, the playback still runs, and the condition below
    // ends it on the next visit.
    if(a->playback_now == 0 && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) a->repeat_cnt--;
    if(a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now == 1)) {
        // Removed first, so a completed_cb that starts a new animation on the same variable does
        // not delete this one through lv_anim_start().
        g().anims.remove(a);
        anim_mark_list_change();
        if(a->completed_cb) a->completed_cb(a);
        if(a->deleted_cb) a->deleted_cb(a);
        delete a;
    }
    else {
        int32_t over_time = a->act_time > a->duration ? a->act_time - a->duration : 0;
        // A negative time is a delay still to wait. Time past the end is carried over so that
        // repeats do not drift.
        a->act_time = over_time - (int32_t)a->repeat_delay;
        if(a->playback_duration != 0) {
            if(a->playback_now == 0) a->act_time = -(int32_t)a->playback_delay;
            a->playback_now = a->playback_now == 0 ? 1 : 0;
            // Playback is the same animation with its ends and durations exchanged; the next visit
            // exchanges them back.
            std::swap(a->start_value, a->end_value);
            uint32_t tmp = (uint32_t)a->duration;
            a->duration = (int32_t)a->playback_duration;
            a->playback_duration = tmp;
        }
    }
}

static void anim_timer_cb(lv_timer_t *)
{
    auto & s = g();
    uint32_t elaps = lv_tick_elaps(s.anim_last_run);
    // Flipping the round marks the whole list as not yet advanced without visiting it, which is
    // what makes starting the walk again possible.
    s.anim_run_round = !s.anim_run_round;
    auto it = s.anims.begin();
    while(it != s.anims.end()) {
        lv_anim_t * a = *it;
        s.anim_list_changed = false;
        bool restart = false;
        if(a->run_round != s.anim_run_round) {
            a->run_round = s.anim_run_round;
            bool alive = true;
            int32_t new_act_time = a->act_time + (int32_t)elaps;
            // True once, on the step in which the delay runs out.
            if(!a->start_cb_called && a->act_time <= 0 && new_act_time >= 0) {
                if(!a->early_apply && a->get_value_cb) {
                    int32_t ofs = a->get_value_cb(a);
                    a->start_value += ofs;
                    a->end_value += ofs;
                }
                resolve_time(a);
                a->start_cb_called = 1;
                if(a->start_cb) {
                    a->start_cb(a);
                    if(s.anim_list_changed) {
                        restart = true;
                        alive = std::find(s.anims.begin(), s.anims.end(), a) != s.anims.end();
                        // The change is remembered in `restart` and the flag cleared, so this
                        // animation can still be advanced below if start_cb did not delete it.
                        s.anim_list_changed = false;
                    }
                }
            }
            if(alive) {
                a->act_time += (int32_t)elaps;
                if(a->act_time >= 0) {
                    int32_t act_time_original = a->act_time;
                    // Path callbacks see at most the duration, so the last step lands on the end;
                    // the real time is put back afterwards to let the completion handler see the
                    // overrun.
                    if(a->act_time > a->duration) a->act_time = a->duration;
                    int32_t before_exec = a->act_time;
                    int32_t v = a->path_cb(a);
                    if(v != a->current_value) {
                        a->current_value = v;
                        if(a->exec_cb) a->exec_cb(a->var, v);
                        // After a list change `a` may be gone, so it is not touched again in this
                        // round. If it survived at its end, it completes in the next round.
                        if(!s.anim_list_changed && a->custom_exec_cb) a->custom_exec_cb(a, v);
                    }
                    if(!s.anim_list_changed) {
                        // Put back only if the callbacks left the time alone; a time they set
                        // themselves stands.
                        if(a->act_time == before_exec) a->act_time = act_time_original;
                        if(a->act_time >= a->duration) anim_completed_handler(a);
                    }
                }
            }
        }
        // A changed list may have lost the next element: start again (the run round skips the done ones).
        if(restart || s.anim_list_changed) it = s.anims.begin();
        else ++it;
    }
    s.anim_last_run = lv_tick_get();
}

// Advances by the time since the last pass and restarts that measurement, so the timer's next pass
// does not count it twice.
void lv_anim_refr_now(void)
{
    if(g().anim_timer) anim_timer_cb(g().anim_timer);
}

// `step` is the progress in 1/1024: from 50 to 150 at 512 gives 50 + 51200 / 1024 = 100. The
// 64-bit product avoids overflow with wide ranges, and a step above 1024 passes the end value.
static int32_t anim_value(const lv_anim_t * a, int32_t step)
{
    return (int32_t)(((int64_t)step * (a->end_value - a->start_value)) >> LV_BEZIER_VAL_SHIFT) + a->start_value;
}
static int32_t path_cubic(const lv_anim_t * a, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    return anim_value(a, lv_cubic_bezier(t, x1, y1, x2, y2));
}
int32_t lv_anim_path_linear(const lv_anim_t * a)
{
    return anim_value(a, lv_map(a->act_time, 0, a->duration, 0, LV_ANIM_RESOLUTION));
}
int32_t lv_anim_path_ease_in(const lv_anim_t * a)
{
    return path_cubic(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_FLOAT(1), LV_BEZIER_VAL_FLOAT(1));
}
int32_t lv_anim_path_ease_out(const lv_anim_t * a)
{
    return path_cubic(a, 0, 0, LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
}
int32_t lv_anim_path_ease_in_out(const lv_anim_t * a)
{
    return path_cubic(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_FLOAT(1));
}
// The second control point lies above 1024, so the value runs past the end and comes back to it.
int32_t lv_anim_path_overshoot(const lv_anim_t * a) { return path_cubic(a, 341, 0, 683, 1300); }
int32_t lv_anim_path_bounce(const lv_anim_t * a)
{
    int32_t t = lv_map(a->act_time, 0, a->duration, 0, LV_BEZIER_VAL_MAX);
    int32_t diff = a->end_value - a->start_value;
    // Five falls with shrinking amplitude, as a sequence of bezier arcs.
    if(t < 408) t = t * 2500 >> 10;
    else if(t < 614) { t -= 408; t = t * 5 - 1024; diff = diff / 20; }
    else if(t < 819) { t -= 614; t = t * 5; diff = diff / 20; }
    else if(t < 921) { t -= 819; t = t * 10 - 1024; diff = diff / 40; }
    else { t -= 921; t = t * 10; diff = diff / 40; }
    t = LV_CLAMP(0, t, 1024);
    int32_t step = (int32_t)lv_bezier3((uint32_t)t, 1024, 800, 500, 0);
    // `step` is the distance still left in 1/1024 of `diff`: 0 gives the end value.
    return a->end_value - (int32_t)(((int64_t)step * diff) >> 10);
}
// Holds the start value and switches when the time reaches the duration, which the limit in
// anim_timer_cb() lets it equal on the last step.
int32_t lv_anim_path_step(const lv_anim_t * a) { return a->act_time >= a->duration ? a->end_value : a->start_value; }
int32_t lv_anim_path_custom_bezier3(const lv_anim_t * a)
{
    const lv_anim_bezier3_para_t & p = a->parameter.bezier3;
    // x1 and x2 must lie in 0..1024 for the bisection in lv_cubic_bezier(); y1 and y2 may go
    // beyond to overshoot.
    return path_cubic(a, p.x1, p.y1, p.x2, p.y2);
}
