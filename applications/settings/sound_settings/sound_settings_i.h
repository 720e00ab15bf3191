/*
 * Ties together the state shared by the entry point, the scene and the GUI callbacks: frame, model
 * and current scene.
 */
#pragma once
#include "sound_settings.h"

#include <atomic>

#include <settings_frame.h>

#include "models/volume_model.h"
#include "widgets/slider_view.h"

typedef enum {
    /* Starts at 1 because the frame defines event 0. */
    SoundSettingsEventVolumeChanged = 1,
    SoundSettingsEventLeave = 2,
} SoundSettingsEvent;

typedef struct {
    SliderView* front_slider;
    SliderView* back_slider;
    std::atomic<uint8_t> volume; /* the value last chosen */
    SettingsFrameKeyEvent leave_key;
} SettingsSceneSound;

typedef struct {
    SettingsFrame* frame;
    VolumeModel* model;
    SettingsSceneSound* scene;
} SoundSettings;
