/*
 * Runs the sound settings as a single scene, or only fills in the menu's descriptor when the entry
 * point is given one. In the scene a key press moves a slider on the GUI thread, whose callback
 * stores the value in an atomic and posts an event. The application thread takes that event, sets
 * the volume through the model and plays a sample sound. Ok and Start post a second event that
 * leads to the same exit as Back.
 */
#include "sound_settings_i.h"

#include <settings_menu.h>

#include <new>

namespace {

constexpr Color sound_bar_start = {0x24, 0x42, 0x10, 0xFF}; // 0x104224
constexpr Color sound_bar_end = {0x4A, 0xA3, 0x16, 0xFF};   // 0x16A34A

/* GUI thread: keep the value, the application thread applies it. */
void sound_slider_callback(int32_t value, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    // Stored before the event is posted, so the handler finds this value or a newer one. The
    // slider's range of 0 to 100 makes the cast to uint8_t lossless.
    app->scene->volume.store(static_cast<uint8_t>(value));
    settings_frame_post_custom_event(app->frame, SoundSettingsEventVolumeChanged);
}

// The range comes before the value because setting a value clamps it to the range in force. None
// of these setters calls the slider's callback, so opening the scene plays no sound.
void sound_slider_setup(SliderView* slider, uint8_t percent) {
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, percent);
    slider_view_set_suffix(slider, "%");
}

void sound_scene_enter(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    // The scene manager supplies the storage; placement new starts the lifetime of the scene and
    // its atomic there.
    auto* scene = new(scene_manager_get_scene_data(app->frame->scene_manager, 0)) SettingsSceneSound();
    app->scene = scene;
    uint8_t percent = volume_model_get(app->model);
    scene->volume.store(percent);
    scene->leave_key = {app->frame, SoundSettingsEventLeave};
    // Called before gui_lock because it takes the GUI lock itself. The callback keeps a pointer to
    // leave_key, which must be filled in first.
    settings_frame_add_input_callback(app->frame, settings_frame_ok_start_callback, &scene->leave_key);
    gui_lock(app->frame->gui);
    scene->front_slider = slider_view_alloc(app->frame->front_scene_window);
    sound_slider_setup(scene->front_slider, percent);
    slider_view_set_bar_gradient(scene->front_slider, sound_bar_start, sound_bar_end);
    // The first level reached wins, so 1 goes before 0: a volume of 45 stops at the speaker-on
    // picture and 0 falls through to speaker-off.
    slider_view_add_level_image(scene->front_slider, 1, SOUND_SETTINGS_ASSETS "/images/speaker_on_front_7x7.bin");
    slider_view_add_level_image(scene->front_slider, 0, SOUND_SETTINGS_ASSETS "/images/speaker_off_front_7x7.bin");
    slider_view_set_callback(scene->front_slider, sound_slider_callback, app);
    scene->back_slider = slider_view_alloc(app->frame->back_scene_window);
    sound_slider_setup(scene->back_slider, percent);
    slider_view_add_level_image(scene->back_slider, 1, SOUND_SETTINGS_ASSETS "/images/speaker_on_back_12x12.bin");
    slider_view_add_level_image(scene->back_slider, 0, SOUND_SETTINGS_ASSETS "/images/speaker_off_back_12x12.bin");
    gui_unlock(app->frame->gui);
}

bool sound_scene_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) return settings_frame_leave_on_back(app->frame, event);
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == SoundSettingsEventVolumeChanged) {
        // Loads the latest value, not one carried by the event: after several quick presses the
        // first event may already apply the last value.
        volume_model_set(app->model, app->scene->volume.load());
        settings_services()->audio_play_file(app->frame->audio, SOUND_SETTINGS_CHANGE_SOUND);
        return true;
    }
    if(event->event == SoundSettingsEventLeave) {
        // Goes through the scene manager instead of leaving directly, so the keys share Back's
        // path.
        scene_manager_handle_back_event(app->frame->scene_manager);
        return true;
    }
    return false;
}

void sound_scene_exit(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    SettingsSceneSound* scene = app->scene;
    // Removed first, since the callback's context lies inside the scene destroyed below. It also
    // takes the GUI lock, hence its place outside the locked part.
    settings_frame_remove_input_callback(app->frame, settings_frame_ok_start_callback);
    gui_lock(app->frame->gui);
    slider_view_free(scene->front_slider);
    slider_view_free(scene->back_slider);
    gui_unlock(app->frame->gui);
    // Ends the lifetime begun by placement new; the memory stays the scene manager's.
    scene->~SettingsSceneSound();
    app->scene = nullptr;
}

const Scene sound_scene = {sound_scene_enter, sound_scene_exit, sound_scene_event, sizeof(SettingsSceneSound)};
const Scene* const sound_scenes[] = {&sound_scene};

// Positional: one scene, audio opened for the sample sound, no status lights and no event routing.
const SettingsFrameConfig sound_frame_config = {
    SOUND_SETTINGS_APPID,
    "SETTINGS",
    "SOUND",
    SETTINGS_FRAME_QUEUE_SIZE,
    sound_scenes,
    1,
    true,
    false,
    nullptr,
};

void sound_settings_describe(SettingsAppDescriptor* descriptor) {
    kivo_string_set_str(descriptor->front_title, "Sound");
    kivo_string_set_str(descriptor->back_title, "SOUND");
    kivo_string_set_str(descriptor->front_icon, SOUND_SETTINGS_ASSETS "/images/speaker_front_7x7.bin");
    kivo_string_set_str(descriptor->back_icon, SOUND_SETTINGS_ASSETS "/images/speaker_on_back_12x12.bin");
    // A temporary model, open just long enough to write the current volume into the menu row.
    VolumeModel* model = volume_model_alloc();
    volume_model_format(model, descriptor->menu_extra);
    volume_model_free(model);
}

} // namespace

extern "C" int32_t sound_settings_entry(void* context) {
    if(context) {
        sound_settings_describe(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    SoundSettings app = {};
    // The model exists before the frame runs and is freed after it, because the scene reads and
    // sets the volume through it.
    app.model = volume_model_alloc();
    app.frame = settings_frame_alloc(&sound_frame_config, &app);
    settings_frame_run(app.frame, 0);
    settings_frame_free(app.frame);
    volume_model_free(app.model);
    return 0;
}
