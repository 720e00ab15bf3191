#pragma once
/* The audio service: plays one sound file (.snd: raw signed 16-bit
 * little-endian mono samples at 44.1 kHz) at a time and owns the master
 * volume. Published as the record "audio". */
#include <core/base.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

typedef struct {
    uint8_t type; /* AudioEventType */
} AudioEvent;

/* Waits for the service: true when the file was opened and its first data read. */
bool audio_play_file(Audio* audio, const char* file_name);
void audio_stop(Audio* audio);
/* 0..1; stored and announced. */
void audio_set_volume(Audio* audio, float volume);
float audio_get_volume(Audio* audio);
KivoPubSub* audio_get_pubsub(Audio* audio);

/* Service thread entry; never returns. */
int32_t audio_srv(void* context);

#ifdef __cplusplus
}
#endif
