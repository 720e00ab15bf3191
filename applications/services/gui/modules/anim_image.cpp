/*
 * Plays an uncompressed frame animation by reading frames one at a time from a file straight into
 * the buffer that a canvas draws from. Setting a source reads the header, sizes that buffer and
 * shows the first frame; each timer tick then reads the next one in sequence, with a seek only
 * where a range begins. The step function and the public calls share the next frame index, the
 * current range and an optional waiting range. Stopping closes the file but keeps the index, so
 * starting again or setting a range can reopen it there.
 */
#include "anim_image.h"

#include "../widget_i.h"
#include "anim_image_format.h"
#include "error_icon.h"
#include "module_i.h"

#include <kivo.h>
#include <storage/storage.h>

#include <string.h>

#define TAG "AnimImage"


// The widget comes first, so the object pointer from LVGL, the Widget pointer and the AnimImage
// pointer are one address; the casts below depend on that. LVGL zeroes a new instance, so it
// begins with no path, no buffer and is_loaded false.
struct AnimImage {
    Widget widget;
    lv_obj_t* canvas;
    lv_timer_t* timer;
    Storage* storage;
    uint8_t* canvas_buf;
    size_t canvas_buf_size;
    char* file_path;
    File* file;
    AnimImageCompletedCallback completed_callback;
    void* completed_callback_context;
    uint32_t frame_callback_idx;
    AnimImageFrameCallback frame_callback;
    void* frame_callback_context;
    uint32_t frame_rate;
    uint32_t frame_count;
    uint32_t frame_size;
    // The next frame to read, not the one on screen. It survives a stop, which is how playback
    // resumes in place.
    uint32_t current_idx;
    AnimImageRange current_range;
    // Meaningful only while has_waiting_range is set. It replaces current_range after that range's
    // last frame, and a later waiting range overwrites an earlier one.
    AnimImageRange waiting_range;
    bool has_waiting_range;
    bool is_loaded;
};

namespace {

void anim_image_close_file(AnimImage* a) {
    if(storage_file_is_open(a->file)) storage_file_close(a->file);
}

// With frames of 38400 bytes, frame 10 starts at 28 + 384000 = 384028. The sum is made in 64 bits
// so that callers can reject an offset beyond the 32-bit seek instead of letting it wrap.
uint64_t anim_image_frame_offset(const AnimImage* a, uint32_t index) {
    return ANIM_IMAGE_HEADER_SIZE + static_cast<uint64_t>(index) * a->frame_size;
}

// Contents are not kept. After a change of size the canvas still points at the freed buffer, so
// the caller must pass the new one to lv_canvas_set_buffer before LVGL draws again.
void anim_image_resize_buffer(AnimImage* a, size_t size) {
    if(a->canvas_buf_size != size) {
        kivo_free(a->canvas_buf);
        a->canvas_buf = static_cast<uint8_t*>(kivo_malloc(size));
        a->canvas_buf_size = size;
    }
}

void anim_image_show_error_icon(AnimImage* a) {
    anim_image_resize_buffer(a, ERROR_ICON_DATA_SIZE);
    // Copied rather than shown in place, because canvas_buf has to stay heap memory that a later
    // resize or the destructor can free.
    memcpy(a->canvas_buf, error_icon.data, ERROR_ICON_DATA_SIZE);
    lv_canvas_set_buffer(a->canvas, a->canvas_buf, ERROR_ICON_SIZE, ERROR_ICON_SIZE, LV_COLOR_FORMAT_I1);
    lv_obj_invalidate(a->canvas);
}

// Success leaves the file open just behind the header. A failure after opening leaves it open too,
// and the caller closes it.
bool anim_image_load(AnimImage* a, AnimImageHeader* header) {
    if(!storage_file_open(a->file, a->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open file %s", a->file_path);
        return false;
    }
    uint8_t raw[ANIM_IMAGE_HEADER_SIZE];
    if(storage_file_read(a->file, raw, sizeof(raw)) != sizeof(raw)) {
        KIVO_LOG_E(TAG, "Failed to read file header");
        return false;
    }
    if(!anim_image_header_read(raw, storage_file_size(a->file), header)) {
        KIVO_LOG_E(TAG, "Corrupt or invalid file");
        return false;
    }
    return true;
}

/* Shows the next frame; see the state machine in anim_image_set_source. */
void anim_image_frame_step(AnimImage* a) {
    // Reads run on from one frame to the next, so a seek is needed only at the start of a range:
    // on first play, on a loop, after a rewind or on a change of range.
    if(a->current_idx == a->current_range.begin_idx) {
        uint64_t offset = anim_image_frame_offset(a, a->current_idx);
        if(offset > UINT32_MAX || !storage_file_seek(a->file, static_cast<uint32_t>(offset), true)) {
            KIVO_LOG_E(TAG, "Failed to seek file %s", a->file_path);
            anim_image_close_file(a);
            return;
        }
    }
    // Runs before the frame is read, so the previous picture is still in the buffer. The returned
    // index replaces the old one; returning the same index asks for a call on the next pass of the
    // loop.
    if(a->frame_callback && a->current_idx == a->frame_callback_idx) {
        a->frame_callback_idx = a->frame_callback(a, a->frame_callback_context);
    }
    if(storage_file_read(a->file, a->canvas_buf, a->frame_size) != a->frame_size) {
        KIVO_LOG_E(TAG, "Failed to read a frame from file");
        // The index does not advance, so a later start retries this frame. The timer may keep
        // running, but its ticks do nothing while the file is closed.
        anim_image_close_file(a);
        return;
    }
    lv_obj_invalidate(a->canvas);

    a->current_idx++;
    // The end is inclusive: in range 2..4 the index becomes 5 after frame 4 is shown, and only
    // then does the range end.
    if(a->current_idx <= a->current_range.end_idx) return;
    bool took_waiting = a->has_waiting_range;
    if(took_waiting) {
        a->current_range = a->waiting_range;
        a->has_waiting_range = false;
    }
    a->current_idx = a->current_range.begin_idx;
    // A range just taken over has not shown a frame yet, so it must play on whatever its loop flag
    // says; the next tick shows its first frame.
    if(took_waiting || a->current_range.loop) return;
    lv_timer_pause(a->timer);
    anim_image_close_file(a);
    // Called last, when the timer is paused and the file closed. Were it called earlier, a restart
    // made by the callback would be undone by the pause and the close.
    if(a->completed_callback) a->completed_callback(a, a->completed_callback_context);
}

void anim_image_timer_callback(lv_timer_t* timer) {
    auto* a = static_cast<AnimImage*>(lv_timer_get_user_data(timer));
    if(!storage_file_is_open(a->file)) return;
    anim_image_frame_step(a);
}

/* Opens the file again after a stop, at the next frame to show. */
bool anim_image_ensure_file(AnimImage* a) {
    if(storage_file_is_open(a->file)) return true;
    if(!storage_file_open(a->file, a->file_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        KIVO_LOG_E(TAG, "Failed to open file %s", a->file_path);
        return false;
    }
    // The step seeks only at the beginning of a range, so a file reopened in mid-range has to be
    // positioned here.
    uint64_t offset = anim_image_frame_offset(a, a->current_idx);
    if(offset > UINT32_MAX || !storage_file_seek(a->file, static_cast<uint32_t>(offset), true)) {
        KIVO_LOG_E(TAG, "Failed to seek file %s", a->file_path);
        anim_image_close_file(a);
        return false;
    }
    return true;
}

void anim_image_apply_range(AnimImage* a, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    uint32_t last = a->frame_count - 1;
    // Indices past the end are clamped, which keeps begin <= end. With 10 frames, 8..20 becomes
    // 8..9 and 15..20 becomes 9..9.
    AnimImageRange range = {begin > last ? last : begin, end > last ? last : end, loop};
    if(wait_end) {
        a->waiting_range = range;
        a->has_waiting_range = true;
    } else {
        a->current_range = range;
        a->current_idx = range.begin_idx;
        a->has_waiting_range = false;
        // Shows the first frame at once instead of a timer period later. For a one-frame range
        // without loop this also ends it, so the completed callback can run inside the caller's
        // call.
        anim_image_frame_step(a);
    }
    if(a->current_idx < a->current_range.end_idx && lv_timer_get_paused(a->timer)) lv_timer_resume(a->timer);
}

void anim_image_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* a = reinterpret_cast<AnimImage*>(obj);
    a->canvas = lv_canvas_create(obj);
    // The period is a placeholder until a source sets its own; the timer stays paused until then
    // and repeats without limit.
    a->timer = lv_timer_create(anim_image_timer_callback, 1000, a);
    lv_timer_pause(a->timer);
    lv_timer_set_repeat_count(a->timer, -1);
    a->storage = static_cast<Storage*>(kivo_record_open(RECORD_STORAGE));
    a->file = storage_file_alloc(a->storage);
}

// LVGL deletes child objects before it runs this, so the canvas is gone by the time its buffer is
// freed. The file is released before the storage record it was allocated from is closed.
void anim_image_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    auto* a = reinterpret_cast<AnimImage*>(obj);
    lv_timer_delete(a->timer);
    storage_file_free(a->file);
    kivo_record_close(RECORD_STORAGE);
    kivo_free(a->canvas_buf);
    kivo_free(a->file_path);
}

const lv_obj_class_t anim_image_class = {
    .base_class = &widget_class,
    .constructor_cb = anim_image_constructor,
    .destructor_cb = anim_image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = 0,
    .group_def = 0,
    .instance_size = sizeof(AnimImage),
    .theme_inheritable = 0,
};

AnimImage* anim_image_checked(AnimImage* a) {
    kivo_check(a);
    return a;
}

} // namespace

extern "C" {

AnimImage* anim_image_alloc(Widget* parent) {
    kivo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_image_class, widget_get_obj(parent));
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<AnimImage*>(obj);
}

void anim_image_free(AnimImage* anim_image) {
    lv_obj_delete(&anim_image_checked(anim_image)->widget.obj);
}

Widget* anim_image_get_base(AnimImage* anim_image) {
    return &anim_image_checked(anim_image)->widget;
}

bool anim_image_set_source(AnimImage* anim_image, const char* file_path) {
    AnimImage* a = anim_image_checked(anim_image);
    kivo_check(file_path);
    // From here until the new file has loaded, range, start, stop and rewind calls return without
    // effect.
    a->is_loaded = false;
    kivo_free(a->file_path);
    KivoString* resolved = gui_module_resolve_file_path(file_path);
    a->file_path = kivo_strdup(kivo_string_get_cstr(resolved));
    kivo_string_free(resolved);
    anim_image_close_file(a);
    lv_timer_pause(a->timer);

    AnimImageHeader header = {};
    if(!anim_image_load(a, &header)) {
        anim_image_close_file(a);
        anim_image_show_error_icon(a);
        return false;
    }
    a->is_loaded = true;
    a->frame_rate = header.fps;
    a->frame_count = header.frame_count;
    a->frame_size = header.width * header.height * header.bytes_per_pixel;
    anim_image_resize_buffer(a, a->frame_size);
    lv_canvas_set_buffer(
        a->canvas,
        a->canvas_buf,
        static_cast<int32_t>(header.width),
        static_cast<int32_t>(header.height),
        header.bytes_per_pixel == 3 ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8);
    // Whole milliseconds, rounded down: 30 fps gives 33 ms.
    lv_timer_set_period(a->timer, header.fps ? 1000 / header.fps : 0);
    // Applied without waiting, which also drops a waiting range left from the previous source.
    anim_image_apply_range(a, 0, a->frame_count - 1, true, false);
    return true;
}

void anim_image_set_range(AnimImage* anim_image, uint32_t begin, uint32_t end, bool loop, bool wait_end) {
    AnimImage* a = anim_image_checked(anim_image);
    kivo_check(end >= begin);
    if(!a->is_loaded || !anim_image_ensure_file(a)) return;
    anim_image_apply_range(a, begin, end, loop, wait_end);
}

void anim_image_set_loop(AnimImage* anim_image, bool loop) {
    // Read only when the range ends, so it can be changed in mid-play. It does not restart a
    // finished animation, and a waiting range keeps its own flag.
    anim_image_checked(anim_image)->current_range.loop = loop;
}

void anim_image_start(AnimImage* anim_image) {
    AnimImage* a = anim_image_checked(anim_image);
    if(a->is_loaded && anim_image_ensure_file(a)) lv_timer_resume(a->timer);
}

void anim_image_stop(AnimImage* anim_image) {
    AnimImage* a = anim_image_checked(anim_image);
    if(!a->is_loaded) return;
    lv_timer_pause(a->timer);
    anim_image_close_file(a);
}

// Changes only the index: the picture stays until the next step, which seeks because the index
// equals the range's begin.
void anim_image_rewind(AnimImage* anim_image) {
    AnimImage* a = anim_image_checked(anim_image);
    if(!a->is_loaded) return;
    a->has_waiting_range = false;
    a->current_idx = a->current_range.begin_idx;
}

uint32_t anim_image_get_frame_count(AnimImage* anim_image) {
    return anim_image_checked(anim_image)->frame_count;
}

void anim_image_set_frame_callback(
    AnimImage* anim_image,
    uint32_t frame_idx,
    AnimImageFrameCallback callback,
    void* context) {
    AnimImage* a = anim_image_checked(anim_image);
    a->frame_callback_idx = frame_idx;
    a->frame_callback = callback;
    a->frame_callback_context = context;
}

void anim_image_set_completed_callback(AnimImage* anim_image, AnimImageCompletedCallback callback, void* context) {
    AnimImage* a = anim_image_checked(anim_image);
    a->completed_callback = callback;
    a->completed_callback_context = context;
}

} // extern "C"
